// The one policy for what controllers write into elements they find by name: a
// text set, a panel's canvas enabled or disabled. A missing element, or one
// without the facet, is an ordinary outcome: it is logged (unless the caller says
// the miss is expected) and skipped, never a crash and never a facet made up.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace pd::platform {

class Element;
class Engine;
struct TextFacet;

// Whether a miss is worth a warning. kYes is for lookups that are expected to find
// nothing at times (a badge that is hidden, a second try after a logged miss).
enum class Quiet : bool { kNo = false, kYes = true };

// Sets the text of the first active element named `name`. False when there is no
// such element with a text facet (logged unless `quiet`).
bool SetText(Engine& engine, std::string_view name, std::string_view text,
             Quiet quiet = Quiet::kNo);

// Enables (`shown`) or disables the canvas of the first active element named
// `name`; the element itself stays active. False when there is no such element
// with a canvas (logged unless `quiet`).
bool ShowCanvas(Engine& engine, std::string_view name, bool shown, Quiet quiet = Quiet::kNo);

// The same for a panel the caller holds by reference (a scene field, which finds
// an element that `Find` would not). nullptr or an element without a canvas is
// logged and skipped.
bool ShowCanvas(Element* panel, bool shown, Quiet quiet = Quiet::kNo);

// Makes the button of the first active element named `name` interactable or
// not. False when there is no such element with a button (logged unless `quiet`).
bool SetInteractable(Engine& engine, std::string_view name, bool interactable,
                     Quiet quiet = Quiet::kNo);

// Whether the first active element named `name` has a canvas that is enabled;
// false when there is none.
bool CanvasShown(Engine& engine, std::string_view name);
// ---- Lists --------------------------------------------------------------------
// A list container holds one row per record, each an instance of a row template
// ("Prefabs/ChatMessage"), and may hold layout spacers named "blankspacer", which
// clearing keeps. A row's texts are addressed by their order in the template
// (depth first, inactive ones included).

inline constexpr std::string_view kBlankSpacer = "blankspacer";

// Destroys every child of `container` except those named "blankspacer".
void ClearList(Engine& engine, Element& container);

// Instantiates `prefab` at the end of `container`'s children with local scale
// (1, 1, 1) and local position (0, 0, 0). nullptr (logged) when the template
// cannot be read.
Element* AddRow(Engine& engine, Element& container, std::string_view prefab);

// The texts of `row` in template order, when it has at least `needed` of them;
// an empty list (logged) when it has fewer, so that a broken template shows no
// half-filled row.
std::vector<TextFacet*> RowTexts(Element& row, size_t needed);

// The rows of `container`: its children that are neither destroyed nor spacers.
size_t ListRowCount(const Element& container);

// Destroys the rows of `container` that come after its first `keep` (spacers
// stay); returns how many went.
size_t TrimList(Engine& engine, Element& container, size_t keep);

}  // namespace pd::platform
