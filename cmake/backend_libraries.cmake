# The service's layers, one library each, so tests and fuzz targets link exactly what they
# exercise. Included by the main build and by the fuzz build (fuzz/CMakeLists.txt), which
# add their own compile options first: both compile the same sources with the same
# definitions.
get_filename_component(BACKEND_DIR ${CMAKE_CURRENT_LIST_DIR}/../backend ABSOLUTE)

find_package(Boost 1.81 REQUIRED)
find_package(Threads REQUIRED)

file(GLOB JSON_SOURCES CONFIGURE_DEPENDS ${BACKEND_DIR}/json/*.cpp)
file(GLOB HTTP_SOURCES CONFIGURE_DEPENDS ${BACKEND_DIR}/http/*/*.cpp)
file(GLOB VALIDITY_SOURCES CONFIGURE_DEPENDS ${BACKEND_DIR}/validity/*.cpp)

add_library(json STATIC ${JSON_SOURCES})
target_include_directories(json PUBLIC ${BACKEND_DIR})

add_library(http_layer STATIC ${HTTP_SOURCES})
target_include_directories(http_layer PUBLIC ${BACKEND_DIR})
# Asio recycles coroutine frames and operation states per thread; a request nests more of
# them than its default cache of 2 holds, which would send each request to the heap several
# times.
target_compile_definitions(http_layer PUBLIC BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW
                           BOOST_ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE=8)
target_link_libraries(http_layer PUBLIC Boost::headers Threads::Threads)

add_library(validity STATIC ${VALIDITY_SOURCES})
target_link_libraries(validity PUBLIC http_layer json)

# The routes the executable serves, shared by the tests and the connection fuzz target.
add_library(routes STATIC ${BACKEND_DIR}/main/routes.cpp)
target_link_libraries(routes PUBLIC validity)
