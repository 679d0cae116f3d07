#include "q472-host/connections.h"

#ifndef _WIN32
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace q472_host {

ConnectionSettings::ConnectionSettings(httplib::Server& server, int backlog)
    : socket_(std::make_shared<int>(-1)), backlog_(backlog) {
  // Set on the listening socket, TCP_NODELAY passes on to every accepted one.
  server.set_tcp_nodelay(true);
  server.set_socket_options([held = socket_](socket_t sock) {
    httplib::default_socket_options(sock);
    *held = static_cast<int>(sock);
  });
}

bool ConnectionSettings::listen_backlog() const {
  if (*socket_ < 0) return false;
  // Listening again on a listening socket only changes its backlog.
  return ::listen(static_cast<socket_t>(*socket_), backlog_) == 0;
}

}  // namespace q472_host
