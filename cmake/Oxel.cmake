# Build rules shared by every folder of the tree.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 11)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

# Our code exports nothing unless it says so: shared libraries name their
# entries with OXEL_EXPORT and a version script, so the copy of common inside
# a library never binds to the program's copy.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra -D_FILE_OFFSET_BITS=64 -D_GNU_SOURCE)
# GCC 12 (Debian 12's compiler) reports overlapping copies inside libstdc++'s
# own string concatenation at -O2 and above, where no two buffers can overlap
# (a known fault of that release, fixed in GCC 13). Overlapping copies in our
# code are still caught at run time by AddressSanitizer in the test build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict)
endif()

option(OXEL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(OXEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Sources of one folder (not its sub-folders), so a module is added by adding
# its file, without touching the build files.
function(oxel_sources out dir)
  file(GLOB _src CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  set(${out} ${_src} PARENT_SCOPE)
endfunction()

# A shared library of ours: exports only what its version script names.
function(oxel_shared_library name)
  cmake_parse_arguments(A "" "VERSION_SCRIPT" "SOURCES;LIBS" ${ARGN})
  set(_src ${A_SOURCES})
  if(NOT _src)
    set(_src ${CMAKE_BINARY_DIR}/oxel_empty.c)
    if(NOT EXISTS ${_src})
      file(WRITE ${_src} "/* no entries yet */\n")
    endif()
  endif()
  add_library(${name} SHARED ${_src})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  if(A_VERSION_SCRIPT)
    target_link_options(${name} PRIVATE "-Wl,--version-script=${A_VERSION_SCRIPT}")
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${A_VERSION_SCRIPT})
  endif()
  if(NOT OXEL_SANITIZE)
    target_link_options(${name} PRIVATE "-Wl,--no-undefined")
  endif()
endfunction()

# A static library from a list that may still be empty while its folder is
# being built up.
function(oxel_static_library name)
  set(_src ${ARGN})
  if(NOT _src)
    set(_empty ${CMAKE_BINARY_DIR}/oxel_empty.cpp)
    if(NOT EXISTS ${_empty})
      file(WRITE ${_empty} "// no sources yet\n")
    endif()
    set(_src ${_empty})
  endif()
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()
