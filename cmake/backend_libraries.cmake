# The service's layers, one library each. Included by the main build and by the fuzz build
# (fuzz/CMakeLists.txt), which add their own compile options first: both compile the same
# sources with the same definitions.
#
# Each library sees the headers of the layers it links and no others: a layer's headers are
# reached as "http/<layer>/name.hpp" through an include root of its own in the build tree
# (holding one link, to the layer's folder), which only the layer and the libraries linking
# it have. So an include against the layering fails to compile. From the bottom up:
#
#   memory, syntax, async, logging, json no other layer
#   request, response                   memory, syntax
#   routing                             request, response
#   files, validity (the JSON endpoint) request, response; files also logging, validity json
#   server                              routing (and so request and response), logging
#   main (the routes)                   server, files, validity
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

# Gives `target` the include root of the folder `layer` (below backend/): a folder in the
# build tree holding only a link to it, so "layer/name.hpp" resolves and nothing else does.
function(backend_layer target scope layer)
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  get_filename_component(parent ${root}/${layer} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${BACKEND_DIR}/${layer} ${root}/${layer} SYMBOLIC)
  target_include_directories(${target} ${scope} ${root})
endfunction()

# A static library of the .cpp files of `layer`, with its include root.
function(backend_static_layer target layer)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${BACKEND_DIR}/${layer}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "${ARGN}")
  add_library(${target} STATIC ${sources})
  backend_layer(${target} PUBLIC ${layer})
endfunction()

# What every user of Asio shares. Asio recycles operation states per thread; a request nests
# more of them than its default cache of 2 holds, which would send each request to the heap
# several times. Coroutine frames are not recycled: Asio hands a new frame whichever cached
# block is large enough, so a connection's long-lived frames (its own and Asio's launch
# frame) would keep blocks sized for a request's larger ones, about 150 bytes more per idle
# connection; the heap's per-size caches give every frame its own size, at one allocation
# per request. One definition for every translation unit.
add_library(backend_asio INTERFACE)
target_compile_definitions(backend_asio INTERFACE BOOST_ASIO_NO_DEPRECATED
                           BOOST_ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE=8
                           BOOST_ASIO_DISABLE_AWAITABLE_FRAME_RECYCLING)
target_link_libraries(backend_asio INTERFACE Boost::headers Threads::Threads)

add_library(http_memory INTERFACE)
backend_layer(http_memory INTERFACE http/memory)

# The coroutine and socket types of an event loop, shared by every layer that awaits.
add_library(http_async INTERFACE)
backend_layer(http_async INTERFACE http/async)
target_link_libraries(http_async INTERFACE backend_asio)

add_library(http_syntax INTERFACE)
backend_layer(http_syntax INTERFACE http/syntax)

backend_static_layer(http_logging http/logging "^$")

backend_static_layer(json json "^$")

backend_static_layer(http_request http/request "^$")
target_link_libraries(http_request PUBLIC http_memory http_syntax http_async)

backend_static_layer(http_response http/response "^$")
target_link_libraries(http_response PUBLIC http_memory http_syntax http_async)

backend_static_layer(http_routing http/routing "^$")
target_link_libraries(http_routing PUBLIC http_request http_response)

backend_static_layer(http_files http/files "^$")
target_link_libraries(http_files PUBLIC http_request http_response
                      PRIVATE http_logging ZLIB::ZLIB PkgConfig::BROTLIENC PkgConfig::ZSTD
                              PkgConfig::XXHASH)

backend_static_layer(validity validity "^$")
target_link_libraries(validity PUBLIC http_request http_response PRIVATE json)

if(FAST_READ_PATH)
  backend_static_layer(http_server http/server "^$")
else()
  backend_static_layer(http_server http/server "/read_readiness\\.cpp$")
endif()
target_compile_definitions(http_server PUBLIC HTTP_FAST_READ_PATH=$<BOOL:${FAST_READ_PATH}>)
target_link_libraries(http_server PUBLIC http_routing http_logging)

# The routes the executable serves and how it is sized to its box, shared by the tests and
# the connection fuzz target.
add_library(routes STATIC ${BACKEND_DIR}/main/routes.cpp ${BACKEND_DIR}/main/box.cpp)
backend_layer(routes PUBLIC main)
target_link_libraries(routes PUBLIC http_server http_files validity)
