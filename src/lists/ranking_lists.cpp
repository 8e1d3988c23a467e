/*
 * Feeds two recyclable scroll views with ranking rows. An owner's RankingViews::Connect puts a
 * pointer to each list into the matching adapter, whose Start copies that list and registers the
 * adapter with its view; the view then calls SetCell, which passes one record to the cell. Connect
 * has to run before the adapters' Start, because Start reads the source once.
 */
#include "lists/ranking_lists.h"

#include <spdlog/spdlog.h>

#include "platform/engine.h"

namespace pd::lists {

PD_REGISTER_COMPONENT(RecycleScrollCell, "RecycleScrollCell");
PD_REGISTER_COMPONENT(RecycleScrollHandler, "RecycleScrollHandler");
PD_REGISTER_COMPONENT(RecycleScrollHandlerPrevious, "RecycleScrollHandlerPrevious");

void RecycleScrollCell::ConfigureCell(const RankingInfo& rankingInfo, int32_t cellIndex) {
  _rankingInfo = rankingInfo;
  _cellIndex = cellIndex;
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"rank", &rankingInfo.rank},
      {"name", &rankingInfo.name},
      {"score", &rankingInfo.score},
      {"prize", &rankingInfo.prize},
  };
  // A field without a text element is logged and skipped, so the remaining texts are still
  // written.
  for (const auto& [field, value] : texts) {
    platform::Element* e = FieldRef(field);
    if (e && e->text) {
      e->text->text = *value;
    } else {
      spdlog::warn("RecycleScrollCell: the cell gives no text '{}'", field);
    }
  }
}

void RankingAdapter::Start() {
  // The list pointer refers to a field of the owner, so it is followed only once the owner's
  // element still resolves.
  const bool handed = source_.list && platform::Resolve(source_.owner);
  if (!handed) {
    spdlog::warn("{}: no main menu to take the ranking list from", type_name());
  } else {
    // The copy frees later SetCell calls from the owner's lifetime, but changes made to the
    // owner's list after this point don't reach the view.
    _rankingList = *source_.list;
  }
  _dataLength = static_cast<int32_t>(_rankingList.size());
  platform::Element* view_element = FieldRef("_recyclableScrollRect");
  _recyclableScrollRect =
      view_element ? view_element->GetComponent<platform::RecyclableScrollView>() : nullptr;
  if (view_element) view_ref_ = view_element->ref();
  if (_recyclableScrollRect) {
    // The list is filled before the view learns of this adapter, so the first count it asks for is
    // already the real one.
    _recyclableScrollRect->SetDataSource(this);
  } else {
    spdlog::warn("{}: the scene gives no recyclable scroll view to feed", type_name());
  }
  // Runs even when no view was found, so a missing view doesn't leave the owner's loading
  // indicator up.
  if (handed && source_.hide_loading) source_.hide_loading();
}

void RankingAdapter::OnDestroy() {
  // A view that is going too (the scene ends) is left alone.
  if (_recyclableScrollRect && Resolve(view_ref_)) _recyclableScrollRect->SetDataSource(nullptr);
  _recyclableScrollRect = nullptr;
}

// Valid indexes run from 0 to the copied list's size less one: with 3 records, index 3 is logged
// and the cell keeps its old content.
void RankingAdapter::SetCell(platform::Element& cell, int index) {
  auto* target = cell.GetComponent<RecycleScrollCell>();
  if (!target || index < 0 || index >= GetItemCount()) {
    spdlog::warn("{}: no ranking cell for row {}", type_name(), index);
    return;
  }
  target->ConfigureCell(_rankingList[static_cast<size_t>(index)], index);
}

void RankingViews::Connect() const {
  platform::Engine& engine = owner_.engine();
  auto source = [&](const std::vector<RankingInfo>& list) {
    return RankingSource{&list, owner_.element().ref(), hooks_.hide_loading};
  };
  bool current = false, previous = false;
  // Both adapter types are looked up on each element, so the pairing of list and view follows the
  // adapter's type and not the element's name.
  for (std::string_view name : {kRankingView, kPreviousRankingView}) {
    platform::Element* view = engine.FindIncludingInactive(name);
    if (!view) continue;
    if (auto* adapter = view->GetComponent<RecycleScrollHandler>()) {
      adapter->SetSource(source(current_));
      current = true;
    }
    if (auto* adapter = view->GetComponent<RecycleScrollHandlerPrevious>()) {
      adapter->SetSource(source(previous_));
      previous = true;
    }
  }
  if (!current || !previous)
    spdlog::warn("ranking views: the scene gives no {} adapter", !current ? "current" : "previous");
}

}  // namespace pd::lists
