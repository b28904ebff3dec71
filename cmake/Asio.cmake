# Standalone Asio (Debian's libasio-dev: header-only, no Boost) for the event loops of the
# headless fetch and the simulator.
find_path(VARNEX_ASIO_INCLUDE_DIR asio.hpp REQUIRED)
find_package(Threads REQUIRED)
add_library(varnex_asio INTERFACE)
target_include_directories(varnex_asio SYSTEM INTERFACE ${VARNEX_ASIO_INCLUDE_DIR})
target_compile_definitions(varnex_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(varnex_asio INTERFACE Threads::Threads)
if(WIN32)
  # The socket libraries Asio calls.
  target_link_libraries(varnex_asio INTERFACE ws2_32 mswsock)
endif()
