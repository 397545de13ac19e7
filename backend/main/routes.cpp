#include "main/routes.hpp"

#include <utility>

#include "http/files/file_service.hpp"
#include "validity/check_validity.hpp"

namespace service {

void RegisterRoutes(http::Router& router, std::string front_end_root) {
  router.Handle("/", http::FileService(std::move(front_end_root)));
  router.Handle("/handleValidity", validity::CheckValidity);
}

}  // namespace service
