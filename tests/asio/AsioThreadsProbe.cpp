// Asio's headers before any standard header: the thread calls Asio chooses in a file that has not
// included <pthread.h> (nor <memory> or <thread>, which bring it in) first.
#include <asio/io_context.hpp>

namespace varnex::fetch::asio_adapters::probe {

bool AsioThreadsArePthreads() {
#ifdef ASIO_HAS_PTHREADS
  return true;
#else
  return false;
#endif
}

}  // namespace varnex::fetch::asio_adapters::probe
