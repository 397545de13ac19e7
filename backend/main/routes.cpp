#include "main/routes.hpp"

#include <utility>

#include "http/files/file_bounds.hpp"
#include "http/files/file_service.hpp"
#include "http/server/loop_chores.hpp"
#include "validity/check_validity.hpp"

namespace service {

void RegisterRoutes(http::Router& router, std::string front_end_root) {
  router.Handle("/", http::FileService(std::move(front_end_root)));
  router.Handle("/handleValidity", validity::CheckValidity);
  // Every event loop lets go of the files it holds open once they are deleted or replaced.
  http::AddLoopChore(&http::FileService::LetGoOfChangedFiles, http::kOpenFileSweepPeriod);
}

}  // namespace service
