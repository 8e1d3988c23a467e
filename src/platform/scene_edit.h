// The one policy for what controllers write into elements they find by name: a
// text set, a panel's canvas enabled or disabled. A missing element, or one
// without the facet, is an ordinary outcome: it is logged (unless the caller says
// the miss is expected) and skipped, never a crash and never a facet made up.
#pragma once

#include <string_view>

namespace pd {

class Element;
class Engine;

// Whether a miss is worth a warning. kYes is for lookups that are expected to find
// nothing at times (a badge that is hidden, a second try after a logged miss).
enum class Quiet : bool { kNo = false, kYes = true };

// Sets the text of the first active element named `name`. False when there is no
// such element with a text facet (logged unless `quiet`).
bool SetText(Engine& engine, std::string_view name, std::string_view text, Quiet quiet = Quiet::kNo);

// Enables (`shown`) or disables the canvas of the first active element named
// `name`; the element itself stays active. False when there is no such element
// with a canvas (logged unless `quiet`).
bool ShowCanvas(Engine& engine, std::string_view name, bool shown, Quiet quiet = Quiet::kNo);

// The same for a panel the caller holds by reference (a scene field, which finds
// an element that `Find` would not). nullptr or an element without a canvas is
// logged and skipped.
bool ShowCanvas(Element* panel, bool shown, Quiet quiet = Quiet::kNo);

}  // namespace pd
