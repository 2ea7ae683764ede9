// Commands from the pages: the invocation, its responder (answers exactly
// once), argument decoding with the framework's error texts, and channels.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace pw::fw {

class App;

// What a command answers: a JSON value, raw bytes (sent to the page as a
// Uint8Array, the cheap path for bulk results) or an error text.
struct Reply {
  bool ok = true;
  nlohmann::json value;
  std::optional<std::vector<uint8_t>> bytes;
  std::string error;

  static Reply success(nlohmann::json v) { return Reply{true, std::move(v), std::nullopt, {}}; }
  static Reply raw(std::vector<uint8_t> b) { return Reply{true, nullptr, std::move(b), {}}; }
  static Reply failure(std::string e) { return Reply{false, nullptr, std::nullopt, std::move(e)}; }
};

// Answers a call exactly once, from any thread. Later answers are dropped;
// a responder destroyed without answering rejects the call, so no page
// promise is left hanging.
class Responder {
 public:
  using Sink = std::function<void(Reply)>;
  Responder() = default;
  explicit Responder(std::string command, Sink sink);

  void resolve(nlohmann::json value) const { send(Reply::success(std::move(value))); }
  void resolve_bytes(std::vector<uint8_t> bytes) const { send(Reply::raw(std::move(bytes))); }
  void reject(std::string error) const { send(Reply::failure(std::move(error))); }
  void send(Reply reply) const;
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

struct Invocation {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  std::map<std::string, std::string> headers;
  // The raw request body (the args were a byte array).
  std::optional<std::vector<uint8_t>> body;
  // From the framework's own registry of web views, never from the page.
  std::string window_label;
  App* app = nullptr;
  Responder responder;
};

enum class Mode { MainThread, Async, Pool };

using CommandFn = std::function<Result<nlohmann::json, std::string>(Invocation&)>;
// What a command answers when its handler throws, from the description.
using FailureAnswer = std::function<Result<nlohmann::json, std::string>(const std::string& description)>;

struct Command {
  Mode mode = Mode::MainThread;
  CommandFn run;
  // Text of the answer when the handler itself fails ("{}" gets the reason).
  std::string job_failure = "{}";
  // Replaces that text for a command that answers a failure otherwise.
  FailureAnswer on_failure = nullptr;
};

// Runs the handler; this is the one place a handler's exception is caught,
// and it becomes `job_failure` filled in, or what `on_failure` makes of it.
Result<nlohmann::json, std::string> run_guarded(const Command& command, Invocation& inv);

// The arguments of a call from the JSON text the page sent, read once and
// strictly (core/json_text.h): a repeated key is refused for every command,
// and names that are not UTF-8 arrive as their bytes.
Result<nlohmann::json, std::string> read_args(std::string_view command, std::string_view text);

std::string not_found_text(std::string_view command);
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view description);
std::string missing_key_text(std::string_view command, std::string_view key);

// Decodes `key` of the argument object as T. Missing (or null, unless T is
// optional) is the missing-key error; a wrong type is the decoder's message.
template <class T>
Result<T, std::string> arg(const Invocation& inv, std::string_view key) {
  const auto& a = inv.args;
  auto it = a.is_object() ? a.find(key) : a.end();
  if (it == a.end() || it->is_null()) {
    return fail(invalid_args_text(key, inv.command, missing_key_text(inv.command, key)));
  }
  try {
    return it->template get<T>();
  } catch (const nlohmann::json::exception& e) {
    return fail(invalid_args_text(key, inv.command, e.what()));
  }
}

// Missing key and JSON null both mean absent.
template <class T>
Result<std::optional<T>, std::string> opt_arg(const Invocation& inv, std::string_view key) {
  const auto& a = inv.args;
  auto it = a.is_object() ? a.find(key) : a.end();
  if (it == a.end() || it->is_null()) return std::optional<T>{};
  try {
    return std::optional<T>(it->template get<T>());
  } catch (const nlohmann::json::exception& e) {
    return fail(invalid_args_text(key, inv.command, e.what()));
  }
}

// A JSON array of numbers 0..255.
Result<std::vector<uint8_t>, std::string> bytes_arg(const Invocation& inv, std::string_view key);

// A page-side channel: messages carry an index; the page delivers them in
// index order. Safe to use from any thread.
class Channel {
 public:
  using Sender = std::function<void(uint64_t index, const nlohmann::json* message)>;
  Channel(uint32_t id, Sender sender) : id_(id), sender_(std::move(sender)) {}
  uint32_t id() const { return id_; }
  void send(const nlohmann::json& message);
  // Sends `message` under an index of the caller's choosing (replaying a
  // stream, or showing that the page reorders).
  void send_at(uint64_t index, const nlohmann::json& message) {
    uint64_t next = next_.load();
    while (next <= index && !next_.compare_exchange_weak(next, index + 1)) {
    }
    sender_(index, &message);
  }
  // Sends the end marker; later sends are dropped.
  void close();

 private:
  uint32_t id_;
  Sender sender_;
  std::atomic<uint64_t> next_{0};
  std::atomic<bool> closed_{false};
};

// The wire form of a channel inside the argument object.
std::optional<uint32_t> parse_channel_ref(const nlohmann::json& value);

// The pool of worker threads that pool (and async) commands run on.
class ThreadPool {
 public:
  explicit ThreadPool(unsigned threads);
  ~ThreadPool();
  void submit(std::function<void()> job);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pw::fw
