# Cross-builds the Windows programs with Debian's mingw-w64 (the posix thread
# model: the win32 variant has no std::thread). Dependencies come from the
# folder that scripts/windows-deps.sh fills (ZUR_WINDOWS_DEPS, by default
# build/windows-deps under the source tree); tests run under wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT ZUR_WINDOWS_DEPS)
  set(ZUR_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps")
endif()
get_filename_component(ZUR_WINDOWS_DEPS "${ZUR_WINDOWS_DEPS}" ABSOLUTE)
set(ZUR_WINDOWS_DEPS "${ZUR_WINDOWS_DEPS}" CACHE PATH "Windows builds of the dependencies")

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${ZUR_WINDOWS_DEPS}/prefix")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No DLL beside the programs: the C++ runtime and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Runs the tests (the project sets it up as the emulator, with a prefix of its own).
find_program(ZUR_WINE NAMES wine64 wine PATHS /usr/lib/wine)
