// ports.h - TCP ports for the servers tests start on this machine.
#pragma once
#include <string>

// A port that nothing listens on now at `host` ("localhost" or a dotted IPv4 address), or 0.
int FreeTcpPort(const std::string& host = "localhost");

// True when something accepts a connection at `host`:`port`.
bool TcpPortAnswers(const std::string& host, int port);
