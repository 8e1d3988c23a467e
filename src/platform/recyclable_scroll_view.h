// The recyclable scroll view: a list that holds as many rows as its data source
// says but builds cells only for the rows in view, and fills those same cells
// again with other rows as the list scrolls. A list of 10,000 rows thus costs a
// screenful of cells, not 10,000 instantiated templates.
//
// Whoever feeds a view sees only RecyclableScrollView and implements
// RecyclableScrollDataSource; RecyclableScrollRect is this platform's view, a
// component on a "vertical" list element. Tests may put a scripted view of their
// own on the element instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/component.h"

namespace pd::platform {

// What a recyclable scroll view asks of the one who feeds it.
class RecyclableScrollDataSource {
 public:
  virtual ~RecyclableScrollDataSource();
  // The number of rows. Read again at every reload.
  virtual int GetItemCount() = 0;
  // Fills `cell` (the root element of one cell built from the view's template)
  // with row `index` (0 <= index < GetItemCount()). A cell is filled again with
  // other rows as the list scrolls, so everything a row shows is set here.
  virtual void SetCell(Element& cell, int index) = 0;
};

class RecyclableScrollView {
 public:
  virtual ~RecyclableScrollView();
  // Registers `source` (nullptr: none; the view then shows no row) and builds the
  // rows in view from it. The source must outlive the view or be unregistered.
  virtual void SetDataSource(RecyclableScrollDataSource* source) = 0;
  // Clears the list (every child but "blankspacer" spacers goes) and builds the
  // rows in view again from the source's current count, scrolled to the top.
  virtual void ReloadData() = 0;
};

// The view on a "vertical" list element. Scene fields: "cell_prefab", the cell
// template ("Prefabs/TicketLeaders"). Cells are stacked in row order between two
// spacers that stand in for the rows above and below them, so the list scrolls
// over its whole length; each frame the view reads the list's scroll position
// (Element::scroll_y) and, when it has moved by a row, refills its cells.
// Cells are as tall as the template's rect.
class RecyclableScrollRect final : public Component, public RecyclableScrollView {
 public:
  static constexpr std::string_view kTypeName = "RecyclableScrollRect";
  std::string_view type_name() const override { return kTypeName; }

  // The cell template, from the scene field "cell_prefab" (a list built in code
  // sets it before the first reload).
  std::string cell_prefab;

  void Awake() override { cell_prefab = FieldString("cell_prefab", cell_prefab); }
  void SetDataSource(RecyclableScrollDataSource* source) override;
  void ReloadData() override;
  void Update() override;
  void OnDestroy() override { source_ = nullptr; }

  // The row the first cell shows, and how many cells are built.
  int first_row() const { return first_; }
  size_t cell_count() const { return cells_.size(); }
  // Rows kept built above and below the ones in view, so that a scroll of a few
  // rows in one frame shows no gap.
  static constexpr int kBufferRows = 2;

 private:
  // Fills the cells with rows first, first + 1, ...; sizes the spacers.
  void Fill(int first);
  float pitch() const { return row_height_ + kListSpacing; }

  RecyclableScrollDataSource* source_ = nullptr;
  std::vector<ElementRef> cells_;
  ElementRef above_;  // stands in for the rows above the first cell
  ElementRef below_;  // and for those below the last
  int count_ = 0;
  int first_ = 0;
  float row_height_ = 0;
};

}  // namespace pd::platform
