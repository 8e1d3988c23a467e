#include "platform/recyclable_scroll_view.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <spdlog/spdlog.h>

#include "platform/engine.h"
#include "platform/scene_edit.h"

namespace pd::platform {

PD_REGISTER_COMPONENT(RecyclableScrollRect, "RecyclableScrollRect");

// Out of line, so that whoever uses either interface links this file, and with it
// the registration above.
RecyclableScrollDataSource::~RecyclableScrollDataSource() = default;
RecyclableScrollView::~RecyclableScrollView() = default;

namespace {

// A spacer's height when it stands in for `rows` rows: the rows and the gaps
// between them, less the gap the list puts after the spacer itself.
float SpacerHeight(int rows, float pitch) {
  return static_cast<float>(rows) * pitch - kListSpacing;
}

// The screen height when a list gives no height of its own.
constexpr float kFallbackViewport = 960;

}  // namespace

void RecyclableScrollRect::SetDataSource(RecyclableScrollDataSource* source) {
  source_ = source;
  ReloadData();
}

void RecyclableScrollRect::ReloadData() {
  Element& list = element();
  ClearList(engine(), list);
  cells_.clear();
  above_.reset();
  below_.reset();
  first_ = 0;
  list.scroll_y = 0;
  count_ = source_ ? std::max(0, source_->GetItemCount()) : 0;
  if (count_ == 0) return;

  Element* above = engine().CreateElement("recycle_above", &list);
  above->style = ElementStyle::kSpacer;
  above_ = above->ref();
  // The first cell gives the row height, and with it how many cells fill the view.
  Element* first = AddRow(engine(), list, cell_prefab);
  if (!first) {
    spdlog::error("RecyclableScrollRect '{}': no cell template '{}'; the list stays empty",
                  list.name(), cell_prefab);
    count_ = 0;
    return;
  }
  row_height_ = first->rect.h > 0 ? first->rect.h : 48;
  cells_.push_back(first->ref());
  float viewport = list.rect.h > 0 ? list.rect.h : kFallbackViewport;
  int wanted = static_cast<int>(std::ceil(viewport / pitch())) + 2 * kBufferRows;
  int cells = std::min(count_, wanted);
  for (int i = 1; i < cells; ++i) {
    Element* cell = AddRow(engine(), list, cell_prefab);
    if (!cell) break;
    cells_.push_back(cell->ref());
  }
  Element* below = engine().CreateElement("recycle_below", &list);
  below->style = ElementStyle::kSpacer;
  below_ = below->ref();
  Fill(0);
}

void RecyclableScrollRect::Update() {
  if (!source_ || cells_.empty()) return;
  const int cells = static_cast<int>(cells_.size());
  if (count_ <= cells) return;  // every row is built
  int top = static_cast<int>(std::floor(element().scroll_y / pitch()));
  int first = std::clamp(top - kBufferRows, 0, count_ - cells);
  if (first != first_) Fill(first);
}

void RecyclableScrollRect::Fill(int first) {
  first_ = first;
  int index = first;
  for (const ElementRef& ref : cells_) {
    Element* cell = Resolve(ref);
    if (!cell) continue;
    bool used = index < count_;
    cell->SetActive(used);
    if (used) source_->SetCell(*cell, index);
    ++index;
  }
  const int after = std::max(0, count_ - first - static_cast<int>(cells_.size()));
  if (Element* above = Resolve(above_)) {
    above->SetActive(first > 0);
    above->rect.h = SpacerHeight(first, pitch());
  }
  if (Element* below = Resolve(below_)) {
    below->SetActive(after > 0);
    below->rect.h = SpacerHeight(after, pitch());
  }
}

}  // namespace pd::platform
