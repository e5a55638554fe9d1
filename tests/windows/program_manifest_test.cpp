// The application manifest that every program carries: Windows reads it from
// the program's resources (type RT_MANIFEST, id 1) when it starts the program.
#include <windows.h>
//
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/windows/wide.h"
#include "support/host_session.h"

namespace zur::test {
namespace {

// Returns the raw bytes of resource id 1 of type RT_MANIFEST, an empty string when the program has
// none, or a "cannot load" text, so a failed load still fails the searches below and shows why.
std::string manifest_of(const std::string& program) {
  // Both flags map the file only for reading its resources, without running any of its code.
  const HMODULE module = ::LoadLibraryExW(platform::windows::to_wide(program).c_str(), nullptr,
                                          LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return "cannot load " + program;
  std::string text;
  if (const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST)) {
    const HGLOBAL loaded = ::LoadResource(module, found);
    const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    // The copy's length comes from SizeofResource rather than from any terminator in the bytes.
    if (bytes != nullptr) text.assign(static_cast<const char*>(bytes), ::SizeofResource(module, found));
  }
  ::FreeLibrary(module);
  return text;
}

TEST(ProgramManifest, EveryProgramIsLongPathAwareWithUtf8AsItsCodePage) {
  for (const std::string_view name :
       {"zur-agent-adapter-sidecar", "zur-workbuddy-adapter", "zur-codex-adapter"}) {
    const std::string manifest = manifest_of(program_path(name));
    // The match is on exact text, so another attribute order or whitespace inside the element
    // fails it.
    EXPECT_NE(manifest.find(R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">)"
                            "true</longPathAware>"),
              std::string::npos)
        << name << ": " << manifest;
    EXPECT_NE(
        manifest.find(R"(<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">)"
                      "UTF-8</activeCodePage>"),
        std::string::npos)
        << name << ": " << manifest;
  }
}

}  // namespace
}  // namespace zur::test
