#include "main/routes.hpp"

#include <utility>

#include "http/files/file_bounds.hpp"
#include "http/files/file_service.hpp"
#include "validity/check_validity.hpp"

namespace service {

void RegisterRoutes(http::Router& router, std::string front_end_root, http::LoopFiles& files) {
  router.Handle("/", http::FileService(std::move(front_end_root), files));
  router.Handle("/handleValidity", validity::CheckValidity);
}

Routes::Routes(std::string front_end_root, http::VersionMemo& versions,
               const http::FileSizes& sizes, unsigned loops)
    : shared_(versions, sizes) {
  for (unsigned i = 0; i < loops; ++i) {
    files_.push_back(std::make_unique<http::LoopFiles>(shared_, sizes));
    routers_.push_back(std::make_unique<http::Router>());
    RegisterRoutes(*routers_.back(), front_end_root, *files_.back());
  }
}

std::vector<http::LoopService> Routes::Loops() const {
  std::vector<http::LoopService> loops;
  for (std::size_t i = 0; i < routers_.size(); ++i) {
    http::OpenFileCache& open_files = files_[i]->open_files;
    // Each loop lets go of the files it holds open once they are deleted or replaced.
    loops.push_back(
        {routers_[i].get(), {{[&open_files] { open_files.Sweep(); }, http::kOpenFileSweepPeriod}}});
  }
  return loops;
}

}  // namespace service
