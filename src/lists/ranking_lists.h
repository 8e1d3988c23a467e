// The two ranking scroll views' adapters and their cell: each adapter feeds a
// recyclable scroll view from a list its owner hands it (RecycleScrollHandler
// from MainMenu.rankingList, RecycleScrollHandlerPrevious from
// MainMenu.oldRankingList; RankingViews does the handing). Nothing in the client
// fills those lists, so both views show no row; the views sit on scene elements
// that are never activated.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/component.h"
#include "platform/recyclable_scroll_view.h"

namespace pd::lists {

struct RankingInfo {
  std::string rank;
  std::string name;
  std::string score;
  std::string prize;
  friend bool operator==(const RankingInfo&, const RankingInfo&) = default;
};

// One row of a ranking view, on the cell template's root. Scene fields: the four
// text elements "rank", "name", "score", "prize". Its button has nothing to do,
// so it binds no operation.
class RecycleScrollCell : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "RecycleScrollCell";
  std::string_view type_name() const override { return kTypeName; }

  // Keeps both and writes the record's four texts into the four text elements.
  void ConfigureCell(const RankingInfo& rankingInfo, int32_t cellIndex);
  RankingInfo _rankingInfo;
  int32_t _cellIndex = 0;
};

// What an adapter is handed by its owner: the list it shows and what it tells
// the owner once it is up. `owner` is the owner's element: the list is read only
// while that element lives.
struct RankingSource {
  const std::vector<RankingInfo>* list = nullptr;
  platform::ElementRef owner;
  std::function<void()> hide_loading;  // the owner's loading indicator goes
};

// What both adapters share. Scene field "_recyclableScrollRect": the element
// holding the view they feed.
class RankingAdapter : public platform::Component, public platform::RecyclableScrollDataSource {
 public:
  // Valid before Start (the owner hands it over at its Awake).
  void SetSource(RankingSource source) { source_ = std::move(source); }

  // Takes a copy of the list it was handed, keeps its size in _dataLength,
  // registers as the view's data source and hides the owner's loading indicator.
  void Start() override;
  void OnDestroy() override;

  int GetItemCount() override { return static_cast<int>(_rankingList.size()); }
  // Hands a copy of record `index` to the cell's ConfigureCell.
  void SetCell(platform::Element& cell, int index) override;

  platform::RecyclableScrollView* _recyclableScrollRect = nullptr;
  int32_t _dataLength = 0;
  std::vector<RankingInfo> _rankingList;

 private:
  RankingSource source_;
  platform::ElementRef view_ref_;  // the element of _recyclableScrollRect
};

class RecycleScrollHandler : public RankingAdapter {
 public:
  static constexpr std::string_view kTypeName = "RecycleScrollHandler";
  std::string_view type_name() const override { return kTypeName; }
};

class RecycleScrollHandlerPrevious : public RankingAdapter {
 public:
  static constexpr std::string_view kTypeName = "RecycleScrollHandlerPrevious";
  std::string_view type_name() const override { return kTypeName; }
};

// The elements that carry the two adapters.
inline constexpr std::string_view kRankingView = "Scroll_Ranking";
inline constexpr std::string_view kPreviousRankingView = "Scroll_RankingPrevious";

// The owner's part of the ranking views: its two lists, by reference, and what
// the adapters tell it. The main menu owns it.
class RankingViews {
 public:
  struct Hooks {
    std::function<void()> hide_loading;  // the owner's hideLoading
  };
  // `ranking_list` and `old_ranking_list` are the owner's fields; they must
  // outlive this object.
  RankingViews(platform::Component& owner, const std::vector<RankingInfo>& ranking_list,
               const std::vector<RankingInfo>& old_ranking_list, Hooks hooks)
      : owner_(owner),
        current_(ranking_list),
        previous_(old_ranking_list),
        hooks_(std::move(hooks)) {}

  // Hands RecycleScrollHandler the ranking list and RecycleScrollHandlerPrevious
  // the old one, on the two view elements of the owner's scene (found also when
  // inactive). Valid from the owner's Awake on; an adapter that is missing is
  // logged.
  void Connect() const;

 private:
  platform::Component& owner_;
  const std::vector<RankingInfo>& current_;
  const std::vector<RankingInfo>& previous_;
  Hooks hooks_;
};

}  // namespace pd::lists
