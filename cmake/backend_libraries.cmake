# The service's layers, one library each, so tests and fuzz targets link exactly what they
# exercise. Included by the main build and by the fuzz build (fuzz/CMakeLists.txt), which
# add their own compile options first: both compile the same sources with the same
# definitions.
get_filename_component(BACKEND_DIR ${CMAKE_CURRENT_LIST_DIR}/../backend ABSOLUTE)

find_package(Boost 1.81 REQUIRED)
find_package(Threads REQUIRED)
# Content codings of file answers: Debian's zlib, brotli and zstd. The brotli decoder is
# linked only by the tests, which decode every encoded answer with each library's decoder.
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
# Entity-tags of files from a hash of their bytes: xxHash's XXH3-128.
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)

# The fast read path (read_readiness.cpp) saves an epoll_ctl(2) per keep-alive request by
# using Asio's private reactor state, whose layout is checked against one Boost release
# only. Everywhere else the connection waits through Asio's public socket wait.
set(FAST_READ_PATH_BOOST 1.81)
option(FAST_READ_PATH "Wait for requests through Asio's epoll reactor state (Boost ${FAST_READ_PATH_BOOST}, Linux)" ON)
if(FAST_READ_PATH)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    message(STATUS "Fast read path needs Linux's epoll: using Asio's public socket wait")
    set(FAST_READ_PATH OFF)
  elseif(NOT "${Boost_VERSION_MAJOR}.${Boost_VERSION_MINOR}" VERSION_EQUAL FAST_READ_PATH_BOOST)
    message(STATUS "Fast read path is checked against Boost ${FAST_READ_PATH_BOOST}, not "
                   "${Boost_VERSION}: using Asio's public socket wait")
    set(FAST_READ_PATH OFF)
  endif()
endif()
if(FAST_READ_PATH)
  message(STATUS "Read path: fast (Asio's epoll reactor state, Boost ${Boost_VERSION})")
else()
  message(STATUS "Read path: public (Asio's socket wait)")
endif()

file(GLOB JSON_SOURCES CONFIGURE_DEPENDS ${BACKEND_DIR}/json/*.cpp)
file(GLOB HTTP_SOURCES CONFIGURE_DEPENDS ${BACKEND_DIR}/http/*/*.cpp)
file(GLOB VALIDITY_SOURCES CONFIGURE_DEPENDS ${BACKEND_DIR}/validity/*.cpp)
if(NOT FAST_READ_PATH)
  list(FILTER HTTP_SOURCES EXCLUDE REGEX "/read_readiness\\.cpp$")
endif()

add_library(json STATIC ${JSON_SOURCES})
target_include_directories(json PUBLIC ${BACKEND_DIR})

add_library(http_layer STATIC ${HTTP_SOURCES})
target_include_directories(http_layer PUBLIC ${BACKEND_DIR})
# Asio recycles coroutine frames and operation states per thread; a request nests more of
# them than its default cache of 2 holds, which would send each request to the heap several
# times.
target_compile_definitions(http_layer PUBLIC BOOST_ASIO_NO_DEPRECATED
                           BOOST_ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE=8)
target_compile_definitions(http_layer PUBLIC HTTP_FAST_READ_PATH=$<BOOL:${FAST_READ_PATH}>)
target_link_libraries(http_layer PUBLIC Boost::headers Threads::Threads ZLIB::ZLIB
                      PkgConfig::BROTLIENC PkgConfig::ZSTD PkgConfig::XXHASH)

add_library(validity STATIC ${VALIDITY_SOURCES})
target_link_libraries(validity PUBLIC http_layer json)

# The routes the executable serves, shared by the tests and the connection fuzz target.
add_library(routes STATIC ${BACKEND_DIR}/main/routes.cpp)
target_link_libraries(routes PUBLIC validity)
