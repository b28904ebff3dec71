# Standalone Asio (Debian's libasio-dev: header-only, no Boost) for the event loops of the
# headless fetch and the simulator.
find_path(VARNEX_ASIO_INCLUDE_DIR asio.hpp REQUIRED)
find_package(Threads REQUIRED)
add_library(varnex_asio INTERFACE)
target_include_directories(varnex_asio SYSTEM INTERFACE ${VARNEX_ASIO_INCLUDE_DIR})
# ASIO_DISABLE_STD_ALIGNED_ALLOC: whether Asio frees its handler memory with free() or with
# operator delete depends on whether a standard library header came before its own in the file
# being compiled; the allocation and the release then disagree between files (AddressSanitizer:
# alloc-dealloc-mismatch). Without aligned_alloc both are operator new and delete everywhere.
target_compile_definitions(varnex_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
                                                 ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(varnex_asio INTERFACE Threads::Threads)
if(WIN32)
  # The socket libraries Asio calls.
  target_link_libraries(varnex_asio INTERFACE ws2_32 mswsock)
  # ASIO_HAS_PTHREADS: with MinGW-w64's posix thread model, Asio makes its internal threads (the
  # timer thread of the event loop among them) with pthreads when <pthread.h> came before its own
  # headers in the file being compiled (<memory> and <thread> bring it in), else with the Windows
  # thread calls. Files then disagreed: one started the timer thread as a Windows thread and
  # another "joined" it with pthread_join, which returned at once, so the thread outlived its
  # event loop and went on marking a flag in memory freed with it (crashes reading address 9
  # under Wine). Fixed here, every file makes and joins Asio's threads the same way.
  target_compile_definitions(varnex_asio INTERFACE ASIO_HAS_PTHREADS)
endif()
