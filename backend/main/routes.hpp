#pragma once
#include <memory>
#include <string>
#include <vector>

#include "http/files/file_context.hpp"
#include "http/routing/router.hpp"
#include "http/server/server.hpp"

namespace service {

// The service's routes for one event loop: the front-end's files below `front_end_root`, from
// that loop's `files`, and the JSON endpoint.
void RegisterRoutes(http::Router& router, std::string front_end_root, http::LoopFiles& files);

// The service on `loops` event loops: per loop a router and its open files, which it lets go
// of once deleted or replaced; the file state every loop shares. The executable, the protocol
// tests and the connection fuzz target all serve these. Outlives the server it is given to.
class Routes {
 public:
  Routes(std::string front_end_root, http::VersionMemo& versions, const http::FileSizes& sizes,
         unsigned loops);
  Routes(const Routes&) = delete;
  Routes& operator=(const Routes&) = delete;

  // What each loop serves, for the server.
  std::vector<http::LoopService> Loops() const;

 private:
  // One loop's open files and the router whose file service serves from them.
  struct Loop {
    Loop(http::SharedFiles& shared, const http::FileSizes& sizes) : files(shared, sizes) {}
    http::LoopFiles files;
    http::Router router;
  };

  http::SharedFiles shared_;
  std::vector<std::unique_ptr<Loop>> loops_;
};

}  // namespace service
