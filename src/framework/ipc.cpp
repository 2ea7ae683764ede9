/*
 * Implements the call plumbing: a responder whose shared state lets only one answer per call
 * through, and the error texts the argument readers use. It also holds the guarded run of a
 * handler, channel sends numbered by an atomic counter, and a worker pool fed from a locked queue.
 */
#include "framework/ipc.h"

#include <condition_variable>
#include <deque>
#include <thread>

#include "core/json_text.h"

namespace pw::fw {

struct Responder::Shared {
  std::string command;
  Sink sink;
  std::atomic<bool> done{false};
  // Runs when the last copy of a Responder goes away. If no send won the done flag, the call is
  // rejected with a text naming the command.
  ~Shared() {
    if (!done.exchange(true) && sink) sink(Reply::failure("command " + command + " ended without an answer"));
  }
};

Responder::Responder(std::string command, Sink sink) : shared_(std::make_shared<Shared>()) {
  shared_->command = std::move(command);
  shared_->sink = std::move(sink);
}

void Responder::send(Reply reply) const {
  // exchange delivers only the first send, even when threads race. A default-built responder has
  // no shared state and drops everything.
  if (!shared_ || shared_->done.exchange(true)) return;
  if (shared_->sink) shared_->sink(std::move(reply));
}

bool Responder::answered() const { return !shared_ || shared_->done.load(); }

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view description) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(description);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

Result<nlohmann::json, std::string> run_guarded(const Command& command, Invocation& inv) {
  std::string description;
  try {
    return command.run(inv);
  } catch (const std::exception& e) {
    description = e.what();
  } catch (...) {
    description = "the job ended with an unknown failure";
  }
  if (command.on_failure) return command.on_failure(description);
  std::string text = command.job_failure;
  // Only the first "{}" is filled: job_failure "export failed: {}" with description "disk full"
  // gives "export failed: disk full".
  if (auto pos = text.find("{}"); pos != std::string::npos) text.replace(pos, 2, description);
  return fail(std::move(text));
}

Result<nlohmann::json, std::string> read_args(std::string_view command, std::string_view text) {
  auto args = json_text::read(text);
  if (!args) return fail("invalid args for command `" + std::string(command) + "`: " + args.error());
  return std::move(*args);
}

Result<std::vector<uint8_t>, std::string> bytes_arg(const Invocation& inv, std::string_view key) {
  auto j = arg<nlohmann::json>(inv, key);
  if (!j) return fail(j.error());
  if (!j->is_array()) return fail(invalid_args_text(key, inv.command, "expected an array of bytes"));
  std::vector<uint8_t> out;
  out.reserve(j->size());
  for (const auto& v : *j) {
    // is_number_integer is false for floats, so 3.0 is refused, as are -1 and 256.
    if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 255)
      return fail(invalid_args_text(key, inv.command, "expected an array of numbers 0 to 255"));
    out.push_back(uint8_t(v.get<int64_t>()));
  }
  return out;
}

void Channel::send(const nlohmann::json& message) {
  if (closed_) return;
  sender_(next_++, &message);
}

void Channel::close() {
  if (closed_.exchange(true)) return;
  // The end marker takes the next index like any message, so the page can order it after
  // everything sent before it. exchange keeps it to a single marker.
  sender_(next_++, nullptr);
}

std::optional<uint32_t> parse_channel_ref(const nlohmann::json& value) {
  constexpr std::string_view prefix = "__CHANNEL__:";
  if (!value.is_string()) return std::nullopt;
  const auto& s = value.get_ref<const std::string&>();
  // At most nine digits may follow the prefix, so the largest id, 999999999, cannot overflow
  // uint32_t. The prefix with no digits after it is refused.
  if (s.rfind(prefix, 0) != 0 || s.size() == prefix.size() || s.size() > prefix.size() + 9) return std::nullopt;
  uint32_t id = 0;
  for (size_t i = prefix.size(); i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    id = id * 10 + uint32_t(s[i] - '0');
  }
  return id;
}

struct ThreadPool::Impl {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  std::vector<std::thread> threads;
  bool stop = false;
};

ThreadPool::ThreadPool(unsigned threads) : impl_(std::make_unique<Impl>()) {
  // Zero is raised to one worker, so submitted jobs have a thread to run them.
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) {
    impl_->threads.emplace_back([impl = impl_.get()] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(impl->mu);
          impl->cv.wait(lock, [&] { return impl->stop || !impl->jobs.empty(); });
          // A worker exits only when stop is set and the queue is empty, so jobs still queued at
          // destruction run before the joins return.
          if (impl->jobs.empty()) return;
          job = std::move(impl->jobs.front());
          impl->jobs.pop_front();
        }
        job();
      }
    });
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stop = true;
  }
  impl_->cv.notify_all();
  for (auto& t : impl_->threads) t.join();
}

void ThreadPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->jobs.push_back(std::move(job));
  }
  impl_->cv.notify_one();
}

}  // namespace pw::fw
