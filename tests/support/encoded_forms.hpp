#pragma once
// Waiting for the background encoder: the first answer for a file version is its own bytes,
// and the encoded form follows once the encoder, at the lowest priority, has made it.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "support/answer_parts.hpp"
#include "support/requests.hpp"
#include "support/test_server.hpp"

namespace testing_support {

// Asks for `target` in `coding` until the answer comes in it, for at most 10 s (the machine
// may be busy), and returns the encoded answer, or the last identity one.
inline std::string AwaitEncoded(std::uint16_t port, std::string_view target,
                                std::string_view coding) {
  std::string answer;
  for (int i = 0; i < 500; ++i) {
    RawClient client(port);
    client.Send(Get(target, "Accept-Encoding: " + std::string(coding) + "\r\n"));
    answer = client.ReadResponse();
    if (FieldOf(answer, "Content-Encoding") == coding) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return answer;
}

}  // namespace testing_support
