// Building a child's environment block.
#include "platform/environment_block.h"

#include <algorithm>

namespace zur::platform {
namespace {

// The name of an entry: up to its first "=" after the first character, which
// may itself be one.
std::wstring_view name_of(std::wstring_view entry) { return entry.substr(0, entry.find(L'=', 1)); }

}  // namespace

std::wstring build_environment_block(const std::vector<std::wstring>& inherited,
                                     const std::vector<EnvironmentChange>& changes,
                                     const EnvironmentNameOrder& order) {
  const auto same = [&](std::wstring_view a, std::wstring_view b) { return order(a, b) == 0; };
  // The last change of each name is the one that holds.
  std::vector<const EnvironmentChange*> final_changes;
  for (const EnvironmentChange& change : changes) {
    std::erase_if(final_changes, [&](const EnvironmentChange* c) { return same(c->name, change.name); });
    final_changes.push_back(&change);
  }

  std::vector<std::wstring> entries;
  for (const std::wstring& entry : inherited) {
    const std::wstring_view name = name_of(entry);
    if (std::ranges::any_of(final_changes, [&](const EnvironmentChange* c) { return same(c->name, name); }))
      continue;
    entries.push_back(entry);
  }
  for (const EnvironmentChange* change : final_changes) {
    if (change->value) entries.push_back(change->name + L"=" + *change->value);
  }
  std::ranges::stable_sort(entries, [&](const std::wstring& a, const std::wstring& b) {
    return order(name_of(a), name_of(b)) < 0;
  });

  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block.push_back(L'\0');
  }
  // An empty block is two NULs, the end of an empty entry and the block's.
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

}  // namespace zur::platform
