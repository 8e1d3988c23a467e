// The two ranking scroll views' adapters and their cell: each adapter feeds a
// recyclable scroll view from a list of the main menu (RecycleScrollHandler from
// MainMenu.rankingList, RecycleScrollHandlerPrevious from MainMenu.oldRankingList).
// Nothing in the client fills those lists, so both views show no row; the views
// sit on scene elements that are never activated.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/component.h"
#include "platform/recyclable_scroll_view.h"

namespace pd {

class MainMenu;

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

// What both adapters share. Scene field "_recyclableScrollRect": the element
// holding the view they feed.
class RankingAdapter : public platform::Component, public platform::RecyclableScrollDataSource {
 public:
  // Takes its list from the main menu, keeps its size in _dataLength, registers
  // as the view's data source and hides the main menu's loading indicator.
  void Start() override;
  void OnDestroy() override;

  int GetItemCount() override { return static_cast<int>(_rankingList.size()); }
  // Hands a copy of record `index` to the cell's ConfigureCell.
  void SetCell(platform::Element& cell, int index) override;

  platform::RecyclableScrollView* _recyclableScrollRect = nullptr;
  int32_t _dataLength = 0;
  std::vector<RankingInfo> _rankingList;

 protected:
  virtual const std::vector<RankingInfo>& ListOf(const MainMenu& menu) const = 0;

 private:
  platform::ElementRef view_ref_;  // the element of _recyclableScrollRect
};

class RecycleScrollHandler : public RankingAdapter {
 public:
  static constexpr std::string_view kTypeName = "RecycleScrollHandler";
  std::string_view type_name() const override { return kTypeName; }

 protected:
  const std::vector<RankingInfo>& ListOf(const MainMenu& menu) const override;
};

class RecycleScrollHandlerPrevious : public RankingAdapter {
 public:
  static constexpr std::string_view kTypeName = "RecycleScrollHandlerPrevious";
  std::string_view type_name() const override { return kTypeName; }

 protected:
  const std::vector<RankingInfo>& ListOf(const MainMenu& menu) const override;
};

}  // namespace pd
