// The environment block that CreateProcessW takes for a child: the inherited
// variables with a start's changes applied, sorted by name as Windows asks.
// A pure function, so every platform tests it, not only Windows.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zur::platform {

// One change to a child's environment: the variable set, or removed (no value).
struct EnvironmentChange {
  std::wstring name;
  std::optional<std::wstring> value;
};

// Orders two variable names: below zero, zero (the same variable) or above
// zero. Windows compares them without letter case, as their upper-case forms
// code unit by code unit (CompareStringOrdinal ignoring case).
using EnvironmentNameOrder = std::function<int(std::wstring_view, std::wstring_view)>;

// `inherited` holds "NAME=value" entries as the system lists them (the
// per-drive folders' names begin with "=": "=C:=C:\dir"). A changed variable
// replaces every inherited entry of its name, a later change of a name
// replaces an earlier one, and a removed one is left out. The entries are
// sorted by name (stably: entries of one name keep their order), each ended
// by a NUL, and one more NUL ends the block.
std::wstring build_environment_block(const std::vector<std::wstring>& inherited,
                                     const std::vector<EnvironmentChange>& changes,
                                     const EnvironmentNameOrder& order);

}  // namespace zur::platform
