#pragma once
// Socket settings for hosts that many downloaders reach at once over loopback.
//
// The host library leaves Nagle's algorithm on, so a small answer written as header
// and body waits for the client's delayed acknowledgement (about 40 ms each), and it
// listens with a backlog of 5, so a burst of workers connecting together loses
// connection requests and waits a second for the retry. Create one of these before
// binding the server and call listen_backlog() right after the bind.
#include <httplib.h>

#include <memory>

namespace q472_host {

class ConnectionSettings {
 public:
  // `backlog`: how many connections may wait to be accepted; give at least the
  // number of downloaders that connect at once.
  ConnectionSettings(httplib::Server& server, int backlog);
  // Raises the bound socket's backlog to the one given; false when there is no
  // bound socket or the system refused.
  bool listen_backlog() const;

 private:
  std::shared_ptr<int> socket_;
  int backlog_;
};

}  // namespace q472_host
