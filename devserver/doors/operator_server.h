// What an operator's tools ask a running back end, over plain HTTP on an address
// of its own (loopback or a private network, never the players' address):
//   GET /healthz  200 while the process serves (a liveness probe);
//   GET /readyz   200 when the store and the fan-out answer and no drain runs,
//                 503 with the reason otherwise (a balancer's or orchestrator's
//                 readiness check);
//   GET /metrics  the statistics in Prometheus's text format.
// One thread, one request a connection, each bounded in size and time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace pd::devserver::doors {

struct OperatorOptions {
  std::string address = "127.0.0.1";
  int port = 9781;  // 0: any free port (see port())
  std::chrono::milliseconds request_timeout{5000};
};

struct OperatorChecks {
  // Ok when the process can serve players; the error says what is missing.
  std::function<Result<void>()> ready;
  // The body of /metrics.
  std::function<std::string()> metrics;
};

class OperatorServer {
 public:
  OperatorServer();
  ~OperatorServer();  // Stop()
  OperatorServer(const OperatorServer&) = delete;
  OperatorServer& operator=(const OperatorServer&) = delete;

  Result<void> Start(const OperatorOptions& options, OperatorChecks checks);
  void Stop();
  int port() const;

  struct State;  // the implementation's

 private:
  std::unique_ptr<State> state_;
};

}  // namespace pd::devserver::doors
