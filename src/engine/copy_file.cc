// Copying one file: write the ranges into a partial file sized up front, check the byte
// count, verify the content hash, archive the old destination if asked, rename into place.
// Ranges are produced lazily, at most min(connections, kMaxRangesPerFile) unfinished at a
// time; their bytes go into the partial file at their offsets as they arrive, and finished
// ranges are taken one at a time in the order they finish, so memory does not depend on
// the chunk size. The partial file's guard deletes it on every other way out, before any
// "error" event is sent.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <deque>
#include <list>
#include <optional>

#include "base/utf8.h"
#include "engine/copy_job.h"
#include "engine/hash_file.h"
#include "engine/local_file.h"
#include "engine/partial_files.h"
#include "engine/range_writer.h"
#include "provider/operations.h"
#include "runtime/runtime.h"

namespace quarlane::engine {
namespace {

namespace fsys = std::filesystem;
using provider::ProviderError;

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// The ranges (0, L-1), (L, 2L-1), ... cut at the size, made one at a time.
class RangeCursor {
 public:
  RangeCursor(std::uint64_t size, std::uint64_t chunk) : size_(size), chunk_(chunk == 0 ? 1 : chunk) {}
  bool done() const { return next_ >= size_; }
  ByteRange take() {
    const std::uint64_t length = std::min(chunk_, size_ - next_);
    const ByteRange r{next_, next_ + length - 1};
    next_ += length;
    return r;
  }

 private:
  std::uint64_t size_;
  std::uint64_t chunk_;
  std::uint64_t next_ = 0;
};

// One finished range request. Default-constructible, as the completion of co_spawn needs.
struct Chunk {
  std::uint64_t first = 0;
  // Bytes received, or the request's error (Cancelled when the request was dropped).
  Result<std::uint64_t, ProviderError> received = ProviderError::cancelled();
  std::error_code write_error;  // the partial file refused the bytes
  // Set on the file's last range to end: its final bytes, not yet written.
  std::optional<RangeWriter::Rest> rest;
};

// Range requests of one file in flight, and their results in the order they finish. The
// file hands its own cancellation on to them: each request has a signal of its own, emitted
// when the file stops early (abandon_all) and dropped once its result has been taken.
struct Fetches {
  // The file's range writes, on the blocking pool one at a time: concurrent writes into
  // one file only contend for its lock in the kernel.
  asio::any_io_executor writes = asio::make_strand(runtime::blocking_pool().get_executor());
  // Opened once the partial file exists at its full size: no request is sent before.
  std::shared_ptr<http::StartGate> gate = std::make_shared<http::StartGate>();
  std::list<asio::cancellation_signal> signals;
  std::deque<std::pair<Chunk, std::list<asio::cancellation_signal>::iterator>> finished;
  runtime::AsyncSemaphore ready{0};
  std::size_t outstanding = 0;  // started and not yet taken
  std::size_t running = 0;      // started and not yet ended
  bool all_started = false;     // no range is left to start
};

// The partial file of a copy, once created: its path and its guard. The open file itself
// goes where the range writers share it.
struct Prepared {
  fsys::path path;
  PartialFileGuard guard;
};

// The outcome of creating the partial file, handed back to the file's steps.
struct Preparation {
  std::optional<Result<Prepared, ProviderError>> outcome;
  runtime::AsyncSemaphore ready{0};
};

// Asks the job's renewal for a token in place of `refused`; the job's client takes it, so
// ranges that start later send it at once instead of being refused first.
Task<Result<std::string, std::string>> renew_job_token(std::shared_ptr<CopyJobState> job,
                                                       std::string refused) {
  auto fresh = co_await job->renew_token(refused);
  if (fresh) provider::replace_access_token(job->client, refused, *fresh);
  co_return fresh;
}

provider::RangeContext range_context(const std::shared_ptr<CopyJobState>& job,
                                     std::uint64_t file_size,
                                     std::shared_ptr<http::StartGate> gate) {
  provider::RangeContext context{file_size, {}, std::move(gate)};
  if (job->renew_token) {
    context.renew_token = [job](std::string refused) {
      return renew_job_token(job, std::move(refused));
    };
  }
  return context;
}

Task<Chunk> fetch_chunk(std::shared_ptr<CopyJobState> job, std::string key, std::uint64_t file_size,
                        ByteRange range, std::shared_ptr<RangeWriter> writer,
                        std::shared_ptr<http::StartGate> gate) {
  // A drop ends this range's waits with a Cancelled value; no co_await throws for it.
  co_await asio::this_coro::throw_if_cancelled(false);
  Chunk chunk{range.first, ProviderError::cancelled(), {}};
  auto [aborted] = co_await job->connections.async_acquire(asio::as_tuple(asio::use_awaitable));
  if (aborted) co_return chunk;  // dropped while waiting
  runtime::AsyncSemaphore::Permit permit(&job->connections);
  // A copy of the client: a token renewed meanwhile reaches this range's first request,
  // and the renewal never changes a client under a request in flight.
  const provider::ProviderClient client = job->client;
  auto context = range_context(job, file_size, std::move(gate));
  auto received = co_await provider::download_range(client, std::move(key), range.first, range.last,
                                                    writer->sink(), std::move(context));
  permit.release();
  chunk.received = std::move(received);
  co_return chunk;
}

// A range counts as finished only once its writes have ended: its bytes are in the file,
// and none can land after the file is closed.
void start_fetch(const std::shared_ptr<CopyJobState>& job, const std::shared_ptr<Fetches>& fetches,
                 const asio::any_io_executor& executor, const std::string& key,
                 std::uint64_t file_size, const std::shared_ptr<const fs::File>& file,
                 ByteRange range) {
  auto signal = fetches->signals.emplace(fetches->signals.end());
  ++fetches->outstanding;
  ++fetches->running;
  auto writer = RangeWriter::create(file, range.first, range.last, fetches->writes);
  asio::co_spawn(
      executor, fetch_chunk(job, key, file_size, range, writer, fetches->gate),
      asio::bind_cancellation_slot(
          signal->slot(), [fetches, signal, executor, writer, first = range.first](std::exception_ptr e, Chunk chunk) {
            if (e) chunk = Chunk{first, ProviderError::io(runtime::escaped_bug(e)), {}};
            --fetches->running;
            const bool flush = chunk.received.has_value();
            // The last range to end leaves its final bytes to the file's next step, which
            // writes them on the same trip to the pool as the rename (or before hashing).
            if (flush && fetches->all_started && fetches->running == 0) {
              if (auto rest = writer->take_rest()) {
                chunk.rest = std::move(rest);
                fetches->finished.emplace_back(std::move(chunk), signal);
                fetches->ready.release();
                return;
              }
            }
            writer->finish(flush, executor, [fetches, signal, chunk = std::move(chunk)](std::error_code ec) mutable {
              chunk.write_error = ec;
              fetches->finished.emplace_back(std::move(chunk), signal);
              fetches->ready.release();
            });
          }));
}

// Takes a finished range; its signal is dropped (its request has fully ended).
Chunk take_finished(Fetches& fetches) {
  auto [chunk, signal] = std::move(fetches.finished.front());
  fetches.finished.pop_front();
  fetches.signals.erase(signal);
  --fetches.outstanding;
  return std::move(chunk);
}

// The next range to finish; nothing when the file's task is cancelled meanwhile.
Task<std::optional<Chunk>> next_finished(Fetches& fetches) {
  auto [aborted] = co_await fetches.ready.async_acquire(asio::as_tuple(asio::use_awaitable));
  if (aborted) co_return std::nullopt;
  co_return take_finished(fetches);
}

// Abandons every request still running and waits until each has ended, whatever cancels
// the file meanwhile.
Task<void> abandon_all(Fetches& fetches) {
  for (auto& signal : fetches.signals) signal.emit(asio::cancellation_type::terminal);
  while (fetches.outstanding > 0) {
    co_await fetches.ready.async_acquire(
        asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
    (void)take_finished(fetches);
  }
}

void emit(const CopyJobState& job, const CopyItem& item, std::uint64_t transferred,
          std::string_view status, std::string_view checksum,
          std::optional<std::string> message = std::nullopt) {
  auto progress = TransferProgress::create(item, transferred, status, checksum);
  progress.message = std::move(message);
  emit_progress(job.app, progress);
}

ProviderError io_error(const std::error_code& ec) { return ProviderError::io(ec.message()); }

// Steps 2..15 of a copy; the guard inside is gone (partial file deleted) when this returns
// with an error.
Task<Result<void, ProviderError>> copy_steps(std::shared_ptr<CopyJobState> job, const CopyItem& item) {
  auto dest = checked_destination(item.dest_path);
  if (!dest) co_return dest.error();

  const auto executor = co_await asio::this_coro::executor;
  auto fetches = std::make_shared<Fetches>();
  // The job's cancellation reaches this file through its waits; one emitted while the file
  // waits on something else is seen by the flag, read after every such wait. From this
  // check until the first request starts nothing waits, so a cancel cannot fall between.
  if (job->cancelled()) co_return ProviderError::cancelled();

  // The file's first ranges go to their transfer threads while the partial file is made,
  // but are sent only once it exists at its full size: the step that creates it opens
  // their gate (and drops it on failure, so that nothing is sent). It runs first on the
  // file's write strand, before any write into the file.
  const std::uint64_t width = std::min<std::uint64_t>(
      std::max<std::uint64_t>(job->options.connections, 1), kMaxRangesPerFile);
  auto file = std::make_shared<fs::File>();
  auto preparation = std::make_shared<Preparation>();
  auto prepare = [to = *dest, size = item.size, file,
                  gate = fetches->gate]() -> Result<Prepared, ProviderError> {
    struct Settle {
      http::StartGate& gate;
      bool opened = false;
      ~Settle() {
        if (!opened) gate.drop();
      }
    } settle{*gate};
    // A FIFO, a device, a folder or a link there is never replaced, nor written through.
    if (fs::holds_other_than_regular_file(to)) {
      return fail(
          ProviderError::io("destination is not a regular file: " + utf8_lossy(to.native())));
    }
    if (const auto folder = to.parent_path(); !folder.empty()) {
      std::error_code ec;
      fsys::create_directories(folder, ec);
      if (ec) return fail(io_error(ec));
    }
    auto created = create_partial(to);
    if (!created) return fail(io_error(created.error()));
    if (auto ec = fs::set_length(created->file, size)) return fail(io_error(ec));
    *file = std::move(created->file);
    gate->open();
    settle.opened = true;
    return Prepared{std::move(created->path), std::move(created->guard)};
  };
  auto prepared_here = [preparation](std::exception_ptr e, auto outcome) {
    if (e || !outcome) {
      preparation->outcome.emplace(ProviderError::io(runtime::escaped_bug(e)));
    } else {
      preparation->outcome.emplace(std::move(*outcome));
    }
    preparation->ready.release();
  };
  runtime::start_blocking_on(fetches->writes, std::move(prepare),
                             asio::bind_executor(executor, std::move(prepared_here)));
  RangeCursor ranges(item.size, job->options.chunk_size);
  const std::string key = item.id ? *item.id : item.remote_path;
  while (fetches->outstanding < width && !ranges.done()) {
    start_fetch(job, fetches, executor, key, item.size, file, ranges.take());
  }
  fetches->all_started = ranges.done();

  co_await preparation->ready.async_acquire(
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  auto& prepared = *preparation->outcome;
  if (!prepared) {
    co_await abandon_all(*fetches);
    co_return prepared.error();
  }
  const fsys::path partial = prepared->path;
  PartialFileGuard guard = std::move(prepared->guard);
  if (job->cancelled()) {
    co_await abandon_all(*fetches);
    co_return ProviderError::cancelled();
  }
  emit(*job, item, 0, "downloading", "idle");

  std::uint64_t transferred = 0;
  // The last range's final bytes and its byte count, counted once they are written.
  std::optional<RangeWriter::Rest> held;
  std::uint64_t held_bytes = 0;
  while (fetches->outstanding > 0) {
    auto next = co_await next_finished(*fetches);
    std::optional<ProviderError> failure;
    if (!next || job->cancelled()) {
      failure = ProviderError::cancelled();
    } else if (next->write_error) {
      failure = io_error(next->write_error);
    } else if (!next->received) {
      failure = next->received.error();
    }
    if (failure) {
      // Every request has ended before the file closes: none can write into it later.
      co_await abandon_all(*fetches);
      file.reset();
      co_return *failure;
    }
    Chunk& chunk = *next;
    if (!ranges.done()) start_fetch(job, fetches, executor, key, item.size, file, ranges.take());
    fetches->all_started = ranges.done();
    if (chunk.rest) {
      held = std::move(chunk.rest);
      held_bytes = *chunk.received;
      continue;
    }
    transferred += *chunk.received;
    emit(*job, item, transferred, "downloading", "idle");
  }
  file.reset();

  // Unless only the last step follows, the held bytes are written now, as any other range's.
  const bool hashing = job->options.verify && item.content_hash.has_value();
  if (held && (hashing || transferred + held_bytes != item.size || job->cancelled())) {
    auto write = [rest = *std::exchange(held, std::nullopt)] { return rest.write(); };
    if (auto ec = co_await runtime::run_blocking(std::move(write))) co_return io_error(ec);
    transferred += std::exchange(held_bytes, 0);
    emit(*job, item, transferred, "downloading", "idle");
  }

  if (transferred + held_bytes != item.size) {
    emit(*job, item, transferred, "error", "mismatch",
         "incomplete download: " + std::to_string(transferred) + " of " + std::to_string(item.size) + " bytes");
    co_return ProviderError::api("incomplete download for " + item.remote_path + ": " + std::to_string(transferred) +
                                 " of " + std::to_string(item.size) + " bytes");
  }

  bool verified = false;
  if (hashing) {
    emit(*job, item, transferred, "verifying", "verifying");
    HashStop stop = [cancel = job->cancel] { return cancel->requested(); };
    auto reading = hash_file(partial, checksum_kind_for(job->client), std::move(stop));
    auto hash = co_await std::move(reading);
    if (!hash) co_return hash.error();
    if (*hash != *item.content_hash) {
      emit(*job, item, transferred, "error", "mismatch", std::string("content hash mismatch"));
      co_return ProviderError::api("content hash mismatch for " + item.remote_path);
    }
    verified = true;
  }

  // Nothing of a cancelled job reaches its destination, however far the file had come.
  if (job->cancelled()) co_return ProviderError::cancelled();

  // The last step: the old destination is archived only now that the new file is complete
  // and verified, so a copy that fails earlier leaves it where it was; then the rename. The
  // job's cancel excludes it (JobCancel::land): a cancel that has answered lets none start,
  // and one under way ends before the cancel answers. The held bytes are written first,
  // outside the step, so a cancel never waits for a write.
  struct Landed {
    std::error_code write;  // of the held bytes
    bool ran = false;       // false: the job was cancelled first
    std::optional<ProviderError> failure;
  };
  const bool writes_held = held.has_value();
  auto land = [partial, to = *dest, archive = item.archive, tpl = job->options.archive_tpl,
               date = job->date, cancel = job->cancel,
               rest = std::exchange(held, std::nullopt)]() mutable -> Landed {
    Landed outcome;
    if (rest) {
      outcome.write = rest->write();
      rest.reset();  // the partial file is closed before it is renamed
      if (outcome.write) return outcome;
    }
    outcome.ran = cancel->land([&] {
      std::optional<fsys::path> archived;
      std::error_code ec;
      if (archive && fsys::exists(to, ec) && !ec) {
        auto moved = archive_existing_now(to, tpl, date);
        if (!moved) {
          outcome.failure = moved.error();
          return;
        }
        archived = std::move(*moved);
      }
      fsys::rename(partial, to, ec);
      if (ec) {
        // The archived file goes back, so the destination stays as it was.
        if (archived) (void)fs::rename_no_replace(*archived, to);
        outcome.failure = io_error(ec);
      }
    });
    return outcome;
  };
  const Landed landed = co_await runtime::run_blocking(std::move(land));
  if (landed.write) co_return io_error(landed.write);
  if (!landed.ran) co_return ProviderError::cancelled();
  if (writes_held) {
    transferred += held_bytes;
    emit(*job, item, transferred, "downloading", "idle");
  }
  if (landed.failure) co_return *landed.failure;
  guard.disarm();
  emit(*job, item, transferred, "done", verified ? "verified" : "idle");
  co_return Result<void, ProviderError>{};
}

}  // namespace

Result<fsys::path, ProviderError> checked_destination(const std::string& dest) {
  if (dest.find('\0') != std::string::npos) {
    return fail(ProviderError::io("destination path contains a NUL character"));
  }
  const fsys::path path(dest);
  // A relative path would land wherever the process happens to run.
  if (!path.is_absolute())
    return fail(ProviderError::io("destination path is not absolute: " + utf8_lossy(dest)));
  std::string last;
  for (const auto& part : path) {
    if (part == "..") {
      return fail(ProviderError::io("destination path leaves its folder through \"..\": " + utf8_lossy(dest)));
    }
    if (!part.empty()) last = part.native();
  }
  // Such a file would be hidden from listings and deleted by a later sweep.
  if (utf8_lossy(last).ends_with(PART_SUFFIX)) {
    return fail(ProviderError::io("destination name ends with " + std::string(PART_SUFFIX) + ": " + utf8_lossy(dest)));
  }
  return path;
}

Task<void> copy_file(std::shared_ptr<CopyJobState> job, CopyItem item) {
  if (job->cancelled()) co_return;
  Result<void, ProviderError> outcome;
  try {
    outcome = co_await copy_steps(job, item);
  } catch (...) {
    outcome = ProviderError::io(runtime::escaped_bug(std::current_exception()));
  }
  if (outcome) {
    job->copied.fetch_add(1);
    co_return;
  }
  if (job->cancelled()) co_return;
  job->failed.fetch_add(1);
  emit(*job, item, 0, "error", "idle", display_text(outcome.error()));
}

}  // namespace quarlane::engine
