/*
 * Builds one router and one set of open files per event loop over file state that the loops share,
 * then hands the server pointers to those routers together with a periodic sweep of each loop's
 * open files.
 */
#include "main/routes.hpp"

#include <utility>

#include "http/files/file_bounds.hpp"
#include "http/files/file_service.hpp"
#include "validity/check_validity.hpp"

namespace service {

void RegisterRoutes(http::Router& router, std::string front_end_root, http::LoopFiles& files) {
  router.Handle("/", http::FileService(std::move(front_end_root), files));
  router.Handle("/handleValidity", validity::ValidityEndpoint());
}

Routes::Routes(std::string front_end_root, http::VersionMemo& versions,
               const http::FileSizes& sizes, unsigned loops)
    : shared_(versions, sizes) {
  for (unsigned i = 0; i < loops; ++i) {
    // Each Loop has its own heap allocation, so the router pointers and cache references that
    // Loops() gives out stay valid when the vector grows.
    Loop& loop = *loops_.emplace_back(std::make_unique<Loop>(shared_, sizes));
    RegisterRoutes(loop.router, front_end_root, loop.files);
  }
}

std::vector<http::LoopService> Routes::Loops() const {
  std::vector<http::LoopService> services;
  for (const std::unique_ptr<Loop>& loop : loops_) {
    http::OpenFileCache& open_files = loop->files.open_files;
    // Each loop lets go of the files it holds open once they are deleted or replaced.
    services.push_back(
        {&loop->router, {{[&open_files] { open_files.Sweep(); }, http::kOpenFileSweepPeriod}}});
  }
  return services;
}

}  // namespace service
