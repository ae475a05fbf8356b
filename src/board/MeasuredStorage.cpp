/*
 * Puts a stopwatch around a store: calls arrive through the Storage interface, run on the wrapped
 * store in the caller's thread, and leave their duration in the metrics before the result goes
 * back unchanged. Nearly every override hands a small lambda to one shared helper, which does the
 * timing. The wrapper keeps no state beyond two references, so it adds no locking and no ordering
 * of its own between calls.
 */
#include "board/MeasuredStorage.h"

#include <chrono>
#include <utility>

namespace marbloon::board {

namespace {

class Measured : public Storage {
 public:
  // Neither object is owned or copied: both must outlive this wrapper.
  Measured(Storage& store, Metrics& metrics) : store_(store), metrics_(metrics) {}

 private:
  // Runs `call` at once, so the lambdas may capture the caller's arguments by reference. An error
  // returned as a value is timed like a success, while an exception skips the sample and passes
  // through.
  template <class Call>
  auto timed(Call call) {
    // The steady clock does not follow changes to the system time, so a duration cannot come out
    // negative.
    const auto began = std::chrono::steady_clock::now();
    auto result = call();
    metrics_.stored(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    return result;
  }

  Status addTicket(const Ticket& ticket) override {
    return timed([&] { return store_.addTicket(ticket); });
  }
  Result<std::optional<Ticket>> ticket(const std::string& id) override {
    return timed([&] { return store_.ticket(id); });
  }
  Result<AcceptOutcome> accept(const Acceptance& acceptance) override {
    return timed([&] { return store_.accept(acceptance); });
  }
  Result<bool> inputsAccepted(const std::string& inputs) override {
    return timed([&] { return store_.inputsAccepted(inputs); });
  }
  Result<std::vector<BoardEntry>> board(GameKind game, std::int64_t since, int limit) override {
    return timed([&] { return store_.board(game, since, limit); });
  }
  Result<std::int64_t> countAbove(GameKind game, std::int64_t since, int score) override {
    return timed([&] { return store_.countAbove(game, since, score); });
  }
  Result<std::optional<StoredRun>> run(std::int64_t id) override {
    return timed([&] { return store_.run(id); });
  }
  Result<bool> hide(std::int64_t id) override {
    return timed([&] { return store_.hide(id); });
  }
  Result<std::int64_t> countRuns() override {
    return timed([&] { return store_.countRuns(); });
  }
  Result<bool> unhide(std::int64_t id) override {
    return timed([&] { return store_.unhide(id); });
  }
  Result<std::vector<StoredRun>> list(const RunFilter& filter) override {
    return timed([&] { return store_.list(filter); });
  }
  Result<bool> setBanned(const std::string& player, bool banned) override {
    return timed([&] { return store_.setBanned(player, banned); });
  }
  Result<bool> banned(const std::string& player) override {
    return timed([&] { return store_.banned(player); });
  }
  Result<std::string> claimName(const std::string& folded, const std::string& keyHash) override {
    return timed([&] { return store_.claimName(folded, keyHash); });
  }
  Result<std::optional<std::string>> nameHolder(const std::string& folded) override {
    return timed([&] { return store_.nameHolder(folded); });
  }
  Result<bool> releaseName(const std::string& folded) override {
    return timed([&] { return store_.releaseName(folded); });
  }
  Status backup(const std::string& path) override {
    return timed([&] { return store_.backup(path); });
  }
  Result<std::vector<UndigestedRun>> undigested() override {
    return timed([&] { return store_.undigested(); });
  }
  Result<bool> setDigest(std::int64_t id, const std::string& inputs) override {
    return timed([&] { return store_.setDigest(id, inputs); });
  }
  Status takesWrites() override {
    return timed([&] { return store_.takesWrites(); });
  }
  // Passed straight on, without a sample: a plain question about the store that would otherwise
  // mix its time with that of the real calls.
  bool keepsLimits() const override { return store_.keepsLimits(); }
  Result<double> spendLimit(const std::string& name, const std::string& client, double perSecond,
                            double burst, bool take) override {
    return timed([&] { return store_.spendLimit(name, client, perSecond, burst, take); });
  }

 private:
  Storage& store_;
  Metrics& metrics_;
};

}  // namespace

// The caller owns the wrapper alone; destroying it leaves `store` and `metrics` as they are.
std::unique_ptr<Storage> MeasuredStorage(Storage& store, Metrics& metrics) {
  return std::make_unique<Measured>(store, metrics);
}

}  // namespace marbloon::board
