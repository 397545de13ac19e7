#pragma once
// Script-like text of a given size: repetitive enough for every content coding to shrink it
// well, varied enough not to be trivial. `word` makes texts of the same size differ.
#include <cstddef>
#include <random>
#include <string>
#include <string_view>

namespace testing_support {

inline std::string ScriptText(std::size_t size, std::string_view word = "state") {
  std::mt19937 random(7);
  std::string text;
  while (text.size() < size) {
    text += "export function on" + std::to_string(random() % 3000) + "(event) { return " +
            std::string(word) + "[" + std::to_string(random() % 64) + "] ?? event.detail." +
            (random() % 2 ? "value" : "name") + "; }\n";
  }
  text.resize(size);
  return text;
}

}  // namespace testing_support
