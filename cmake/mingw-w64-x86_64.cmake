# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the POSIX thread
# model, which the C++ standard library's threads need).
#
# The third-party libraries come from scripts/build-mingw-deps.sh. Their
# prefix is taken from the cache variable ZELKORA_MINGW_PREFIX, else from the
# environment variable of that name, else from the file "current" that the
# script writes in its cache folder.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZELKORA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZELKORA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZELKORA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZELKORA_MINGW_TRIPLE}-windres)

if(NOT ZELKORA_MINGW_PREFIX AND DEFINED ENV{ZELKORA_MINGW_PREFIX})
  set(ZELKORA_MINGW_PREFIX "$ENV{ZELKORA_MINGW_PREFIX}")
endif()
if(NOT ZELKORA_MINGW_PREFIX)
  if(DEFINED ENV{ZELKORA_MINGW_CACHE})
    set(_zelkora_cache "$ENV{ZELKORA_MINGW_CACHE}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(_zelkora_cache "$ENV{XDG_CACHE_HOME}/zelkora-mingw")
  else()
    set(_zelkora_cache "$ENV{HOME}/.cache/zelkora-mingw")
  endif()
  if(EXISTS "${_zelkora_cache}/current")
    file(STRINGS "${_zelkora_cache}/current" ZELKORA_MINGW_PREFIX LIMIT_COUNT 1)
  endif()
endif()
# try_compile projects read this file again; they need the same answer.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZELKORA_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${ZELKORA_MINGW_TRIPLE} ${ZELKORA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything is linked in, so that the program imports only system DLLs:
# the static zlib rather than its import library, and the static runtime.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
