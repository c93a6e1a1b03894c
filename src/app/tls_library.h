#pragma once

namespace cvx::app {

// Starts OpenSSL without a clean-up at exit. Called first thing in main, before libcurl, the
// signaling connection, the publisher check or WebRTC's DTLS use it: OpenSSL's own clean-up would
// otherwise run among the exit handlers and free tables that a thread still inside a TLS call
// reaches through. The tables stay until the process is gone. Failure is left for the first real
// use of OpenSSL to report.
void init_tls_library();

}  // namespace cvx::app
