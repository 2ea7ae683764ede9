// A stand-in for the application: runs each request given as a JSON argument
// on a thread of its own, as convert_file does, and prints each reply.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "converters/pipeline/commands.h"
#include "converters/runner/runner.h"
#include "recording_app.h"

int main(int argc, char** argv) {
  pw::test::RecordingApp app(std::filesystem::current_path());
  app.states().manage(std::make_shared<pw::ActiveConversions>());
  std::mutex print;
  std::vector<std::thread> runs;
  for (int i = 1; i < argc; ++i) {
    std::string request = argv[i];
    runs.emplace_back([&, request] {
      auto reply = pw::commands::convert_file(app, request);
      std::lock_guard lock(print);
      std::printf("%s\n", reply ? reply->dump().c_str() : ("error: " + reply.error().text()).c_str());
      std::fflush(stdout);
    });
  }
  std::printf("started\n");
  std::fflush(stdout);
  for (auto& t : runs) t.join();
}
