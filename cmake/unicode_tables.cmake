# The Unicode tables the programs carry (the debug quoting's escape ranges,
# full upper-casing), generated from the build machine's ICU (libicu-dev) by
# a program that always runs on Linux: built as a target in a Linux build,
# and with the host compiler in a cross build.
set(ZUR_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
set(ZUR_ESCAPE_RANGES ${ZUR_GENERATED_DIR}/unicode_tables/escape_ranges.inc)
set(ZUR_UPPER_CASE ${ZUR_GENERATED_DIR}/unicode_tables/upper_case.inc)
set(generator_src ${PROJECT_SOURCE_DIR}/tools/unicode_tables/generate_unicode_tables.cpp)
set(generator_deps ${generator_src} ${PROJECT_SOURCE_DIR}/tools/unicode_tables/unicode_rules.h)

if(CMAKE_CROSSCOMPILING)
  find_program(ZUR_HOST_CXX NAMES c++ g++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  set(generator ${PROJECT_BINARY_DIR}/host/generate_unicode_tables)
  add_custom_command(OUTPUT ${generator}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/host
    COMMAND ${ZUR_HOST_CXX} -std=c++17 -O1 ${generator_src} -o ${generator} -licuuc -licudata
    DEPENDS ${generator_deps}
    COMMENT "Building the host Unicode table generator")
else()
  find_package(ICU REQUIRED COMPONENTS uc)
  add_executable(generate_unicode_tables ${generator_src})
  target_link_libraries(generate_unicode_tables PRIVATE ICU::uc)
  set(generator generate_unicode_tables)
endif()

add_custom_command(OUTPUT ${ZUR_ESCAPE_RANGES} ${ZUR_UPPER_CASE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZUR_GENERATED_DIR}/unicode_tables
  COMMAND ${generator} ${ZUR_ESCAPE_RANGES} ${ZUR_UPPER_CASE}
  DEPENDS ${generator}
  COMMENT "Generating the Unicode tables from ICU")
