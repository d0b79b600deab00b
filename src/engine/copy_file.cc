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
#include <functional>
#include <list>
#include <optional>

#include "base/utf8.h"
#include "engine/copy_job.h"
#include "engine/hash_file.h"
#include "engine/job_folders.h"
#include "engine/partial_files.h"
#include "engine/range_writer.h"
#include "platform/file.h"
#include "remote/operations.h"
#include "runtime/keyed_mutex.h"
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
  RangeCursor(std::uint64_t size, std::uint64_t chunk)
      : size_(size), chunk_(chunk == 0 ? 1 : chunk) {}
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
  // The bytes of the range its writer holds, the only ones the file's count takes.
  std::uint64_t written = 0;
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

// The partial file of a copy, once created: its path, its guard, and the destination's
// folder it is in, held open, with that folder's identity. The open file itself goes where
// the range writers share it.
struct Prepared {
  fsys::path path;
  PartialFileGuard guard;
  HeldFolder folder;
  fs::FileIdentity identity;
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
  if (fresh) remote::replace_access_token(job->client, refused, *fresh);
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
  const remote::ProviderClient client = job->client;
  auto context = range_context(job, file_size, std::move(gate));
  auto received = co_await remote::download_range(client, std::move(key), range.first, range.last,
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
  asio::co_spawn(executor, fetch_chunk(job, key, file_size, range, writer, fetches->gate),
                 asio::bind_cancellation_slot(
                     signal->slot(), [fetches, signal, executor, writer, first = range.first](
                                         std::exception_ptr e, Chunk chunk) {
                       if (e) chunk = Chunk{first, ProviderError::io(runtime::escaped_bug(e)), {}};
                       chunk.written = writer->bytes_in_range();
                       --fetches->running;
                       const bool flush = chunk.received.has_value();
                       // The last range to end leaves its final bytes to the file's next step,
                       // which writes them on the same trip to the pool as the rename (or before
                       // hashing).
                       if (flush && fetches->all_started && fetches->running == 0) {
                         if (auto rest = writer->take_rest()) {
                           chunk.rest = std::move(rest);
                           fetches->finished.emplace_back(std::move(chunk), signal);
                           fetches->ready.release();
                           return;
                         }
                       }
                       writer->finish(
                           flush, executor,
                           [fetches, signal, chunk = std::move(chunk)](std::error_code ec) mutable {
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

// The next range to finish; nothing when the job's cancellation reaches the file meanwhile.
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

void emit(const CopyJobState& job, const CopyItem& item, std::uint64_t transferred, Status status,
          Checksum checksum, std::optional<std::string> message = std::nullopt) {
  auto progress = TransferProgress::create(item, transferred, status, checksum);
  progress.message = std::move(message);
  emit_progress(job.app, progress);
}

ProviderError io_error(const std::error_code& ec) { return ProviderError::io(ec.message()); }

ProviderError cancelled() { return ProviderError::cancelled(); }

// What making the partial file needs, handed to the blocking pool.
struct PartialPlan {
  std::shared_ptr<PartialFiles> partials;
  Place place;
  fsys::path to;
  std::uint64_t size = 0;
  std::shared_ptr<fs::File> file;  // receives the open partial file
  std::shared_ptr<http::StartGate> gate;
  bool archive = false;
  bool replace = false;
  std::string tpl;
  std::string date;
};

ProviderError not_chosen_to_be_replaced(const fsys::path& dest) {
  return ProviderError::io("destination already exists and was not chosen to be replaced: " +
                           utf8_lossy(dest.native()));
}

// Opens the file's gate once its partial file exists at full size, and drops it on any
// other way out, so that no range is ever sent for a file that has none.
class GateOpener {
 public:
  explicit GateOpener(http::StartGate& gate) : gate_(gate) {}
  GateOpener(const GateOpener&) = delete;
  GateOpener& operator=(const GateOpener&) = delete;
  ~GateOpener() {
    if (!opened_) gate_.drop();
  }
  void open() {
    gate_.open();
    opened_ = true;
  }

 private:
  http::StartGate& gate_;
  bool opened_ = false;
};

// Creates the partial file at its full size in the destination's folder, reached (and made
// where missing) below the chosen folder, on the file's write strand.
Result<Prepared, ProviderError> make_partial(const PartialPlan& plan) {
  GateOpener gate(*plan.gate);
  auto reached = reach_folder(plan.place, true);
  if (!reached) return fail(std::move(reached).error());
  HeldFolder held = std::move(*reached);
  const fs::File& folder = *held;
  const auto found = fs::status(folder, plan.to.filename());
  // A FIFO, a device, a folder or a link there is never replaced, nor written through.
  if (found && found->kind != fs::FileKind::regular) {
    return fail(not_a_regular_file(plan.to));
  }
  // A file the user was not asked about stays as it is, and nothing is fetched for it.
  if (found && !plan.replace) return fail(not_chosen_to_be_replaced(plan.to));
  // A template that cannot name the archive of the file there fails now, not after the
  // whole download.
  if (found && plan.archive) {
    if (auto named = first_archive_path(plan.to, plan.tpl, plan.date); !named) {
      return fail(named.error());
    }
  }
  Result<fs::FileIdentity, std::error_code> identity = plan.place.chosen->identity();
  if (!plan.place.below.empty()) identity = fs::identity(folder);
  if (!identity) return fail(io_error(identity.error()));
  auto created = create_partial(plan.partials, held, plan.to);
  if (!created) return fail(io_error(created.error()));
  if (auto ec = fs::set_length(created->file, plan.size)) return fail(io_error(ec));
  *plan.file = std::move(created->file);
  gate.open();
  return Prepared{std::move(created->path), std::move(created->guard), std::move(held), *identity};
}

// What the last step needs, handed to the blocking pool: the held bytes of the last
// range, then the archive and the rename, unless the job is cancelled first.
struct Landing {
  fsys::path partial;
  std::shared_ptr<const fs::File> written;  // the partial file this copy wrote, open
  fsys::path to;
  Place place;
  HeldFolder folder;          // the destination's folder, where the partial file is
  fs::FileIdentity identity;  // of that folder
  bool archive = false;
  bool replace = false;
  std::string tpl;
  std::string date;
  std::shared_ptr<JobCancel> cancel;
  std::function<void(LandingStage)> observe;
  std::optional<RangeWriter::Rest> rest;
};

struct Landed {
  std::error_code write;  // of the held bytes
  bool ran = false;       // false: the job was cancelled first
  std::optional<ProviderError> failure;
};

// The old destination is archived only now that the new file is complete and verified, so
// a copy that fails earlier leaves it where it was; then the rename. Both work in the
// destination's folder held open, never through its path. The job's cancel excludes this
// (JobCancel::land): a cancel that has answered lets none start, and one under way ends
// before the cancel answers. The held bytes are written first, outside that exclusion, so
// a cancel never waits for a write.
Landed land_now(Landing& landing) {
  Landed outcome;
  if (landing.rest) {
    outcome.write = landing.rest->write();
    landing.rest.reset();  // the partial file is closed before it is renamed
    if (outcome.write) return outcome;
  }
  outcome.ran = landing.cancel->land([&] {
    // A folder moved away or swapped meanwhile takes nothing: the file lands only where the
    // user's path leads.
    if (auto placed = still_in_place(landing.place, landing.identity, landing.to.parent_path());
        !placed) {
      outcome.failure = std::move(placed).error();
      return;
    }
    const fs::File& folder = *landing.folder;
    const fsys::path name = landing.to.filename();
    const bool taken = fs::status(folder, name).has_value();
    // A file that appeared since the copy started is the user's unless they chose to replace.
    if (taken && !landing.replace) {
      outcome.failure = not_chosen_to_be_replaced(landing.to);
      return;
    }
    std::optional<ArchivedFile> archived;
    if (landing.archive && taken) {
      auto moved = archive_existing_now(folder, landing.to, landing.tpl, landing.date);
      if (!moved) {
        outcome.failure = moved.error();
        return;
      }
      archived = std::move(*moved);
    }
    // The archived file goes back, so the destination stays as it was.
    auto put_back = [&] {
      if (archived) (void)fs::rename_no_replace(archived->folder, archived->name, folder, name);
    };
    // The rename moves a name: it must still lead to the file this copy wrote and checked.
    // Another user of the folder may have renamed a file of theirs over it; that one stays.
    if (!landing.written || !names_own_file(landing.folder, landing.partial, *landing.written)) {
      put_back();
      outcome.failure = ProviderError::io("partial file was replaced during the copy");
      return;
    }
    if (landing.observe) landing.observe(LandingStage::renaming);
    if (const auto ec = fs::rename(folder, landing.partial.filename(), folder, name)) {
      put_back();
      outcome.failure = io_error(ec);
    }
  });
  return outcome;
}

// One file's copy as named steps, each answering a Result; the first error ends the copy.
// The partial file's guard, held here, deletes it on every way out but the landing.
class FileCopy {
 public:
  FileCopy(std::shared_ptr<CopyJobState> job, const CopyItem& item, fsys::path dest, Place place,
           asio::any_io_executor executor)
      : job_(std::move(job)),
        item_(item),
        dest_(std::move(dest)),
        place_(std::move(place)),
        executor_(std::move(executor)),
        ranges_(item.size, job_->options.chunk_size),
        key_(item.id ? *item.id : item.remote_path) {}
  FileCopy(const FileCopy&) = delete;
  FileCopy& operator=(const FileCopy&) = delete;

  // The partial file is made on the file's write strand, before any write into it, while
  // the first ranges already go to their transfer threads; they are sent only once the
  // file exists at its full size (their gate opens then, or is dropped on failure).
  Task<Result<void, ProviderError>> prepare_partial() {
    auto preparation = std::make_shared<Preparation>();
    auto make = [plan = PartialPlan{.partials = job_->shared->partials,
                                    .place = place_,
                                    .to = dest_,
                                    .size = item_.size,
                                    .file = file_,
                                    .gate = fetches_->gate,
                                    .archive = item_.archive,
                                    .replace = item_.replace,
                                    .tpl = job_->options.archive_tpl,
                                    .date = job_->date}] { return make_partial(plan); };
    auto made = [preparation](runtime::Blocking<Result<Prepared, ProviderError>> outcome) {
      if (!outcome) {
        preparation->outcome.emplace(ProviderError::io(outcome.error().text()));
      } else {
        preparation->outcome.emplace(std::move(*outcome));
      }
      preparation->ready.release();
    };
    runtime::start_blocking_on(fetches_->writes, std::move(make),
                               asio::bind_executor(executor_, std::move(made)));
    const std::uint64_t width = std::min<std::uint64_t>(
        std::max<std::uint64_t>(job_->options.connections, 1), kMaxRangesPerFile);
    while (fetches_->outstanding < width && !ranges_.done()) start_next_range();
    fetches_->all_started = ranges_.done();

    co_await preparation->ready.async_acquire(
        asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
    auto& prepared = *preparation->outcome;
    if (!prepared) {
      co_await abandon_all(*fetches_);
      co_return prepared.error();
    }
    partial_ = prepared->path;
    if (hashing()) written_ = file_;
    guard_.emplace(std::move(prepared->guard));
    folder_ = std::move(prepared->folder);
    folder_identity_ = prepared->identity;
    if (job_->cancelled()) {
      co_await abandon_all(*fetches_);
      co_return cancelled();
    }
    emit(*job_, item_, 0, Status::downloading, Checksum::idle);
    co_return Result<void, ProviderError>{};
  }

  // Takes the finished ranges in the order they finish, starting the next one each time.
  // The last range to end may leave its final bytes held, for the landing to write. The
  // job's cancellation ends the wait for the next range; one that came while the file
  // waited on something else is seen by the flag.
  Task<Result<void, ProviderError>> fetch_ranges() {
    while (fetches_->outstanding > 0) {
      auto next = co_await next_finished(*fetches_);
      if (auto failure = next ? failure_of(*next) : std::optional<ProviderError>(cancelled())) {
        // Every request has ended before the file closes: none can write into it later.
        co_await abandon_all(*fetches_);
        file_.reset();
        written_.reset();
        co_return *failure;
      }
      Chunk& chunk = *next;
      if (!ranges_.done()) start_next_range();
      fetches_->all_started = ranges_.done();
      if (chunk.rest) {
        held_ = std::move(chunk.rest);
        held_bytes_ = chunk.written;
        continue;
      }
      transferred_ += chunk.written;
      emit(*job_, item_, transferred_, Status::downloading, Checksum::idle);
    }
    file_.reset();
    co_return Result<void, ProviderError>{};
  }

  // The bytes written, held ones included, against the item's size.
  Task<Result<void, ProviderError>> check_length() {
    // Unless only the landing follows, the held bytes are written now, as any other range's.
    if (held_ && (hashing() || transferred_ + held_bytes_ != item_.size || job_->cancelled())) {
      if (auto written = co_await write_held(); !written) co_return written.error();
    }
    if (transferred_ + held_bytes_ == item_.size) co_return Result<void, ProviderError>{};
    emit(*job_, item_, transferred_, Status::error, Checksum::mismatch,
         "incomplete download: " + std::to_string(transferred_) + " of " +
             std::to_string(item_.size) + " bytes");
    co_return ProviderError::api("incomplete download for " + item_.remote_path + ": " +
                                 std::to_string(transferred_) + " of " +
                                 std::to_string(item_.size) + " bytes");
  }

  // The content hash of the partial file against the item's, when the job verifies and the
  // item has one; answers the checksum word of the file's "done".
  Task<Result<Checksum, ProviderError>> verify() {
    if (!hashing()) co_return Checksum::idle;
    emit(*job_, item_, transferred_, Status::verifying, Checksum::verifying);
    HashStop stop = [cancel = job_->cancel] { return cancel->requested(); };
    // The file this copy wrote, read through its own descriptor: whatever its path or its
    // folder's path names by now is never what is hashed.
    auto reading = hash_open_file(std::exchange(written_, {}), checksum_kind_for(job_->client),
                                  std::move(stop));
    auto hash = co_await std::move(reading);
    if (!hash) co_return hash.error();
    if (*hash != *item_.content_hash) {
      emit(*job_, item_, transferred_, Status::error, Checksum::mismatch,
           std::string("content hash mismatch"));
      co_return ProviderError::api("content hash mismatch for " + item_.remote_path);
    }
    co_return Checksum::verified;
  }

  // The last step, with the bytes still held written on the same trip to the pool. One
  // runs at a time per destination, across every job of the process: a second job then
  // finds the first one's file and archives it, instead of both taking the destination for
  // free and one renaming over the other.
  Task<Result<void, ProviderError>> land(Checksum checksum) {
    // Nothing of a cancelled job reaches its destination, however far the file had come.
    if (job_->cancelled()) co_return cancelled();
    const std::string key = destination_key(folder_identity_, dest_.filename());
    runtime::KeyedMutex& destinations = job_->shared->destinations;
    auto destination = destinations.try_lock(key);
    if (!destination) {
      if (job_->observe_landing) job_->observe_landing(LandingStage::queued);
      destination = co_await destinations.lock(key);
      if (!destination) co_return cancelled();
    }
    const bool writes_held = held_.has_value();
    Landing landing{.partial = partial_,
                    .written = guard_->file(),
                    .to = dest_,
                    .place = place_,
                    .folder = folder_,
                    .identity = folder_identity_,
                    .archive = item_.archive,
                    .replace = item_.replace,
                    .tpl = job_->options.archive_tpl,
                    .date = job_->date,
                    .cancel = job_->cancel,
                    .observe = job_->observe_landing,
                    .rest = std::exchange(held_, std::nullopt)};
    auto work = [landing = std::move(landing)]() mutable { return land_now(landing); };
    auto landing_done = co_await runtime::run_blocking(work);
    if (!landing_done) co_return ProviderError::io(landing_done.error().text());
    const Landed& landed = *landing_done;
    if (landed.write) co_return io_error(landed.write);
    if (!landed.ran) co_return cancelled();
    if (writes_held) {
      transferred_ += std::exchange(held_bytes_, 0);
      emit(*job_, item_, transferred_, Status::downloading, Checksum::idle);
    }
    if (landed.failure) co_return *landed.failure;
    guard_->disarm();
    emit(*job_, item_, transferred_, Status::done, checksum);
    co_return Result<void, ProviderError>{};
  }

 private:
  bool hashing() const { return job_->options.verify && item_.content_hash.has_value(); }

  void start_next_range() {
    start_fetch(job_, fetches_, executor_, key_, item_.size, file_, ranges_.take());
  }

  // Why a finished range ends the copy, if it does. A cancel comes first, before the
  // range's own result is looked at.
  std::optional<ProviderError> failure_of(const Chunk& chunk) const {
    if (job_->cancelled()) return cancelled();
    if (chunk.write_error) return io_error(chunk.write_error);
    if (!chunk.received) return chunk.received.error();
    return std::nullopt;
  }

  Task<Result<void, ProviderError>> write_held() {
    auto write = [rest = *std::exchange(held_, std::nullopt)] { return rest.write(); };
    auto written = co_await runtime::run_blocking(write);
    if (!written) co_return ProviderError::io(written.error().text());
    if (*written) co_return io_error(*written);
    transferred_ += std::exchange(held_bytes_, 0);
    emit(*job_, item_, transferred_, Status::downloading, Checksum::idle);
    co_return Result<void, ProviderError>{};
  }

  std::shared_ptr<CopyJobState> job_;
  const CopyItem& item_;
  const fsys::path dest_;
  const Place place_;
  const asio::any_io_executor executor_;
  std::shared_ptr<Fetches> fetches_ = std::make_shared<Fetches>();
  RangeCursor ranges_;
  const std::string key_;  // the download key: the item's id, else its remote path
  std::shared_ptr<fs::File> file_ = std::make_shared<fs::File>();  // shared with the writers
  std::shared_ptr<const fs::File> written_;  // the partial file kept open for its hashing
  fsys::path partial_;
  std::optional<PartialFileGuard> guard_;
  HeldFolder folder_;                 // the destination's folder, held open
  fs::FileIdentity folder_identity_;  // what keys the destination's last step
  std::uint64_t transferred_ = 0;     // bytes written and announced
  // The last range's final bytes and their count, counted once they are written.
  std::optional<RangeWriter::Rest> held_;
  std::uint64_t held_bytes_ = 0;
};

// The steps of a copy after its start check; the partial file is gone when this returns an
// error.
Task<Result<void, ProviderError>> copy_steps(std::shared_ptr<CopyJobState> job,
                                             const CopyItem& item,
                                             const Result<Place, ProviderError>& place) {
  auto dest = checked_destination(item.dest_path);
  if (!dest) co_return dest.error();
  if (!place) co_return place.error();
  const auto executor = co_await asio::this_coro::executor;
  FileCopy copy(job, item, std::move(*dest), *place, executor);
  // From this check until the first request starts nothing waits, so a cancel cannot fall
  // between.
  if (job->cancelled()) co_return cancelled();
  if (auto prepared = co_await copy.prepare_partial(); !prepared) co_return prepared;
  if (auto fetched = co_await copy.fetch_ranges(); !fetched) co_return fetched;
  if (auto length = co_await copy.check_length(); !length) co_return length;
  auto checksum = co_await copy.verify();
  if (!checksum) co_return checksum.error();
  co_return co_await copy.land(*checksum);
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
      return fail(ProviderError::io("destination path leaves its folder through \"..\": " +
                                    utf8_lossy(dest)));
    }
    if (!part.empty()) last = part.native();
  }
  // "/dir/" and "/dir/." name a folder: the file would be written as "/dir" or not at all.
  if (const auto name = path.filename(); name.empty() || name == ".") {
    return fail(
        ProviderError::io("destination path does not end with a file name: " + utf8_lossy(dest)));
  }
  // Such a file would be hidden from listings and deleted by a later sweep.
  if (utf8_lossy(last).ends_with(PART_SUFFIX)) {
    return fail(ProviderError::io("destination name ends with " + std::string(PART_SUFFIX) + ": " +
                                  utf8_lossy(dest)));
  }
  return path;
}

ProviderError not_a_regular_file(const fsys::path& dest) {
  return ProviderError::io("destination is not a regular file: " + utf8_lossy(dest.native()));
}

Task<void> copy_file(std::shared_ptr<CopyJobState> job, CopyItem item,
                     Result<Place, ProviderError> place) {
  if (job->cancelled()) co_return;
  Result<void, ProviderError> outcome;
  try {
    outcome = co_await copy_steps(job, item, place);
  } catch (...) {
    outcome = ProviderError::io(runtime::escaped_bug(std::current_exception()));
  }
  if (outcome) {
    job->copied.fetch_add(1);
    co_return;
  }
  if (job->cancelled()) co_return;
  job->failed.fetch_add(1);
  emit(*job, item, 0, Status::error, Checksum::idle, display_text(outcome.error()));
}

}  // namespace quarlane::engine
