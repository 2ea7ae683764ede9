// "plugin:deep-link|…": links of our URL scheme that started or reached us.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"

namespace pw::fw {

// State object: the links of the last launch that carried any.
class DeepLinks {
 public:
  std::vector<std::string> current() const;
  void set_current(std::vector<std::string> links);

 private:
  mutable std::mutex mu_;
  std::vector<std::string> links_;
};

// The schemes come from the configuration ("plexiwander").
Addon deep_link_addon();

// The arguments that are links of one of `schemes` (compared without case).
std::vector<std::string> scheme_links(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

}  // namespace pw::fw
