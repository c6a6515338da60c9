#include "ParallelUnpack.h"

#include <algorithm>
#include <utility>

#include "platform/SysUtils.h"

using Bz2Blocks::ByteView;
using Bz2Blocks::Magic;
using Bz2Blocks::MagicKind;

namespace {

constexpr uint64_t kMiB = 1 << 20;
// Consecutive small blocks (a batch of tiny files) travel to a decoder
// together: one hand-over per this much compressed input.
constexpr uint64_t kJobBytes = 256 << 10;
constexpr uint64_t kNone = ~uint64_t{0};

}  // namespace

// What one decoding thread keeps.
struct ParallelUnpack::Worker {
  size_t index = 0;
  Bz2Blocks::BlockDecoder decoder;
  std::unique_ptr<char[]> serialOut;  // the in-order stage's own blocks
};

ParallelUnpack::ParallelUnpack(Bz2Sink& sink, unsigned threads, size_t largeBlockOutput)
    : sink_(sink),
      threads_(threads ? threads : LogicalProcessorCount()),
      largeOutput_(std::max<size_t>(largeBlockOutput, 64)),
      ahead_((threads_ + 1) * kMiB),
      feedAhead_(std::max<uint64_t>(ahead_ + kMiB, Bz2Blocks::MaxBlockBits(9) / 8 + 2 * kMiB)) {
  uint64_t ringSize = 1;
  while (ringSize < feedAhead_) ringSize *= 2;
  ring_.reset(new uint8_t[ringSize]);
  ringMask_ = ringSize - 1;
  Bz2Blocks::BlockWrapper::Get();  // built here, not in the first decode
  ResetState();
  busyFrom_.assign(threads_, kNone);
  for (unsigned i = 0; i < threads_; ++i) {
    workers_.push_back(std::make_unique<Worker>());
    workers_.back()->index = i;
  }
  // The in-order stage decodes too: it is decoder 0.
  threadsRunning_.emplace_back([this] { InOrderLoop(); });
  for (unsigned i = 1; i < threads_; ++i)
    threadsRunning_.emplace_back([this, i] { WorkerLoop(*workers_[i]); });
}

ParallelUnpack::~ParallelUnpack() {
  {
    std::lock_guard<std::mutex> lock(m_);
    quit_ = true;
  }
  workCv_.notify_all();
  inOrderCv_.notify_all();
  feedCv_.notify_all();
  for (std::thread& t : threadsRunning_) t.join();
}

void ParallelUnpack::ResetState() {
  scanner_.Reset();
  found_.clear();
  fed_ = 0;
  scannedBits_ = 0;
  magics_.clear();
  starts_.clear();
  StreamStart first;
  first.initial = true;
  first.byte = 0;
  starts_.push_back(first);
  scanLevel_ = 0;
  lastLevel_ = 0;
  rejectedPending_ = false;
  pieces_.clear();
  piecesBase_ = 0;
  haveLastMagic_ = false;
  while (!jobs_.empty()) {
    ReleaseJob(std::move(jobs_.front()));
    jobs_.pop_front();
  }
  if (openJob_) ReleaseJob(std::move(openJob_));
  phase_ = Phase::Header;
  pos_ = 0;
  streamStart_ = 0;
  level_ = 0;
  combinedCrc_ = 0;
  triedUpTo_ = 0;
  openTriedAt_ = kNone;
  verdict_ = Bz2Verdict{};
  countedAhead_ = 0;
  outputHeld_ = 0;
}

// ---------------------------------------------------------------------------
// The receiving thread.

Bz2FeedResult ParallelUnpack::Feed(const char* bytes, size_t length) {
  Bz2FeedResult result;
  std::unique_lock<std::mutex> lock(m_);
  const uint64_t pieceStart = fed_;
  size_t done = 0;
  while (done < length && phase_ != Phase::Stopped) {
    // Waits for room for a good part of the piece, not for each small block
    // the in-order stage passes.
    feedNeed_ = std::min<uint64_t>(length - done, kJobBytes);
    // A job still being filled would otherwise wait as long as this thread.
    if (!HasRoom() && openJob_) QueueOpenJob();
    ++feedWaiting_;
    feedCv_.wait(lock, [&] { return quit_ || phase_ == Phase::Stopped || HasRoom(); });
    --feedWaiting_;
    if (quit_ || phase_ == Phase::Stopped) break;
    const size_t n = static_cast<size_t>(
        std::min<uint64_t>({length - done, feedAhead_ - (fed_ - ReleasedByte()), kJobBytes}));
    const uint64_t at = fed_;
    lock.unlock();
    // Only this thread writes, and only beyond what the others may read.
    for (size_t copied = 0; copied < n;) {
      const uint64_t offset = (at + copied) & ringMask_;
      const size_t run = static_cast<size_t>(std::min<uint64_t>(n - copied, ringMask_ + 1 - offset));
      std::copy(bytes + done + copied, bytes + done + copied + run, ring_.get() + offset);
      copied += run;
    }
    scanner_.Scan(reinterpret_cast<const uint8_t*>(bytes + done), n, found_);
    lock.lock();
    fed_ += n;
    scannedBits_ = scanner_.KnownBefore();
    done += n;
    CheckStreamStarts();
    AddMagics();
    found_.clear();
    inOrderCv_.notify_one();
    if (rejectedPending_) ConfirmRejection(lock, result, pieceStart);
  }
  if (openJob_ && (idleWorkers_ > 0 || inOrderIdle_)) QueueOpenJob();
  inOrderCv_.notify_one();
  result.accepted = phase_ != Phase::Stopped;
  result.streamsEnded = verdict_.streamsCompleted + static_cast<int64_t>(countedAhead_);
  result.streamBytes = static_cast<int64_t>(fed_ - CurrentStreamByte());
  return result;
}

uint64_t ParallelUnpack::CurrentStreamByte() const {
  for (auto it = starts_.rbegin(); it != starts_.rend(); ++it) {
    if (it->counted) return it->byte;
  }
  return phase_ == Phase::Header ? pos_ / 8 : streamStart_;
}

bool ParallelUnpack::HasRoom() const { return fed_ + feedNeed_ <= ReleasedByte() + feedAhead_; }

uint64_t ParallelUnpack::ReleasedByte() const {
  uint64_t released = pos_ / 8;
  for (uint64_t from : busyFrom_) released = std::min(released, from);
  return released;
}

// Checks the bytes where streams should start, as far as they have arrived:
// "BZh" and a level digit, or not bzip2 at all.
void ParallelUnpack::CheckStreamStarts() {
  // Bytes arrive in order, so the entries still open are the last ones: a
  // batch of tiny files keeps thousands of decided entries ahead of the
  // in-order stage.
  auto open = starts_.end();
  while (open != starts_.begin()) {
    const StreamStart& s = *(open - 1);
    if ((s.level != 0 || s.rejected) && (s.initial || s.counted || s.rejected)) break;
    --open;
  }
  for (auto it = open; it != starts_.end(); ++it) {
    StreamStart& s = *it;
    if (!s.initial && !s.counted && !s.rejected && fed_ * 8 >= s.endBit + Bz2Blocks::kEndBits) {
      s.counted = true;
      ++countedAhead_;
    }
    if (s.level != 0 || s.rejected) continue;
    static const char kHeader[] = "BZh";
    for (uint64_t i = s.checked; i < Bz2Blocks::kHeaderBytes && s.byte + i < fed_; ++i) {
      const char c = static_cast<char>(ring_[(s.byte + i) & ringMask_]);
      const bool good = i < 3 ? c == kHeader[i] : c >= '1' && c <= '9';
      s.checked = i + 1;
      if (!good) {
        s.rejected = true;
        if (s.counted) {
          s.counted = false;
          --countedAhead_;
        }
        rejectedPending_ = true;
        break;
      }
      if (i == 3) {
        s.level = c - '0';
        scanLevel_ = s.level;
      }
    }
  }
}

// Turns the magics just found into pieces: each block magic up to the next
// magic of either kind.
void ParallelUnpack::AddMagics() {
  for (const Magic& m : found_) {
    magics_.push_back(m);
    if (haveLastMagic_ && lastMagic_.kind == MagicKind::Block) {
      const uint64_t length = m.bit - lastMagic_.bit;
      // Too short to be a block, or too long for one: no decoder tries it;
      // the in-order stage settles such cases itself.
      if (length >= Bz2Blocks::kEndBits && length <= Bz2Blocks::MaxBlockBits(9)) {
        if (!openJob_) {
          openJob_ = NewJob(piecesBase_ + pieces_.size());
          openJob_->startByte = lastMagic_.bit / 8;
        }
        Piece p{lastMagic_.bit, m.bit, lastLevel_, Status::Waiting, 0, 0, openJob_.get()};
        pieces_.push_back(p);
        openJob_->end = piecesBase_ + pieces_.size();
        openJob_->endByte = (m.bit + 7) / 8;
        if (openJob_->endByte - openJob_->startByte >= kJobBytes) QueueOpenJob();
      }
    }
    if (m.kind == MagicKind::End) {
      StreamStart s;
      s.endBit = m.bit;
      s.byte = (m.bit + Bz2Blocks::kEndBits + 7) / 8;
      starts_.push_back(s);
      CheckStreamStarts();
    }
    lastMagic_ = m;
    lastLevel_ = scanLevel_;
    haveLastMagic_ = true;
  }
}

// A stream start that is not bzip2 is only a candidate while its end magic
// may lie inside a block: the in-order stage settles what was fed first.
void ParallelUnpack::ConfirmRejection(std::unique_lock<std::mutex>& lock, Bz2FeedResult& result,
                                      uint64_t pieceStart) {
  rejectedPending_ = false;
  if (openJob_) QueueOpenJob();
  // A settled stage may not yet have looked at bytes fed just before the
  // request: while it stands on the rejected start itself, ask again (a
  // stage that can look at it decides at once; the bound keeps a stage that
  // waits for more bytes from holding the feeder).
  for (int round = 0; round < 8; ++round) {
    Settle(lock);
    if (phase_ != Phase::Header || quit_) break;
    bool standsOnIt = false;
    for (const StreamStart& s : starts_) standsOnIt = standsOnIt || (s.rejected && s.byte == pos_ / 8);
    if (!standsOnIt) break;
  }
  if (phase_ == Phase::Stopped && verdict_.error == kBz2NotBzip2) {
    const uint64_t start = static_cast<uint64_t>(verdict_.errorStreamStart);
    result.notBzip2 = true;
    result.textOffset = static_cast<size_t>(start > pieceStart ? start - pieceStart : 0);
    // libbz2 reads up to the first byte that does not fit "BZh" and a digit.
    static const char kHeader[] = "BZh";
    uint64_t rejectedAt = start;
    for (uint64_t i = 0; i < Bz2Blocks::kHeaderBytes && start + i < fed_; ++i) {
      const char c = static_cast<char>(ring_[(start + i) & ringMask_]);
      rejectedAt = start + i + 1;
      if (i < 3 ? c != kHeader[i] : c < '1' || c > '9') break;
    }
    result.rejectedAt = static_cast<size_t>(rejectedAt > pieceStart ? rejectedAt - pieceStart : 0);
    return;
  }
  // The stage went past it or waits inside the block that holds it: a false
  // end magic. Its stream start is forgotten.
  for (auto it = starts_.begin(); it != starts_.end();) {
    it = it->rejected ? starts_.erase(it) : it + 1;
  }
}

Bz2Verdict ParallelUnpack::Settle(std::unique_lock<std::mutex>& lock) {
  const uint64_t request = ++settleRequests_;
  inOrderCv_.notify_one();
  ++feedWaiting_;
  settleWaiting_ = true;
  feedCv_.wait(lock, [&] { return quit_ || settled_ >= request || phase_ == Phase::Stopped; });
  settleWaiting_ = false;
  --feedWaiting_;
  Bz2Verdict v = verdict_;
  v.incomplete = phase_ == Phase::Magic || (phase_ == Phase::Header && fed_ > pos_ / 8);
  if (phase_ == Phase::Stopped) v.incomplete = false;
  return v;
}

Bz2Verdict ParallelUnpack::Drain() {
  std::unique_lock<std::mutex> lock(m_);
  if (openJob_) QueueOpenJob();
  return Settle(lock);
}

void ParallelUnpack::Restart() {
  std::unique_lock<std::mutex> lock(m_);
  ++generation_;
  phase_ = Phase::Stopped;  // nothing more is started
  inOrderCv_.notify_all();
  ++feedWaiting_;
  feedCv_.wait(lock, [&] { return !inOrderBusy_ && runningJobs_ == 0; });
  --feedWaiting_;
  ResetState();
  inOrderCv_.notify_all();
}

// ---------------------------------------------------------------------------
// Jobs.

std::unique_ptr<ParallelUnpack::Job> ParallelUnpack::NewJob(uint64_t first) {
  std::unique_ptr<Job> job;
  if (!spareJobs_.empty()) {
    job = std::move(spareJobs_.back());
    spareJobs_.pop_back();
  } else {
    job = std::make_unique<Job>();
  }
  job->first = job->end = first;
  job->startByte = job->endByte = 0;
  job->claimed = job->running = false;
  job->used = 0;
  return job;
}

void ParallelUnpack::ReleaseJob(std::unique_ptr<Job> job) {
  outputHeld_ -= job->used;
  if (spareJobs_.size() < threads_ + 2) spareJobs_.push_back(std::move(job));
}

void ParallelUnpack::QueueOpenJob() {
  if (!openJob_) return;
  if (openJob_->end > openJob_->first) {
    jobs_.push_back(std::move(openJob_));
    workCv_.notify_one();
  } else {
    ReleaseJob(std::move(openJob_));
  }
}

ParallelUnpack::Piece* ParallelUnpack::PieceAt(uint64_t seq) {
  if (seq < piecesBase_ || seq >= piecesBase_ + pieces_.size()) return nullptr;
  return &pieces_[static_cast<size_t>(seq - piecesBase_)];
}

ParallelUnpack::Job* ParallelUnpack::ClaimableJob() {
  if (phase_ == Phase::Stopped) return nullptr;
  for (const std::unique_ptr<Job>& job : jobs_) {
    if (job->claimed) continue;
    // The job the in-order stage waits for is always taken; others only
    // within reach of it, and while the plain bytes held stay bounded.
    const bool first = job->first <= piecesBase_;
    if (first || (job->endByte <= pos_ / 8 + ahead_ && outputHeld_ < OutputLimit())) return job.get();
    return nullptr;
  }
  return nullptr;
}

size_t ParallelUnpack::OutputLimit() const { return std::max<size_t>(2 * largeOutput_, threads_ * 4 * kMiB); }

void ParallelUnpack::RunJob(std::unique_lock<std::mutex>& lock, Job& job, Worker& self) {
  const uint64_t generation = generation_;
  job.claimed = job.running = true;
  ++runningJobs_;
  const ByteView in{ring_.get(), ringMask_};
  for (uint64_t seq = job.first; seq < job.end; ++seq) {
    if (generation_ != generation || phase_ == Phase::Stopped) break;
    Piece* p = PieceAt(seq);
    if (!p || p->status != Status::Waiting) continue;
    const uint64_t from = p->from, to = p->to;
    const int level = p->level ? p->level : 9;
    busyFrom_[self.index] = from / 8;
    const size_t offset = job.used;
    if (!job.output) job.output.reset(new char[largeOutput_]);
    lock.unlock();
    const Bz2Blocks::BlockDecoder::Outcome o = self.decoder.Piece(
        in, from, to, level, job.output.get() + offset, largeOutput_ - offset, offset == 0);
    lock.lock();
    busyFrom_[self.index] = kNone;
    WakeFeeder();
    if (generation_ != generation) break;
    p = PieceAt(seq);
    if (!p) continue;  // the in-order stage went past it
    if (o.result == Bz2Blocks::BlockDecoder::Result::Overflow) {
      // This block's bytes do not fit beside the others': it and the rest
      // become a job of their own.
      std::unique_ptr<Job> rest = NewJob(seq);
      rest->end = job.end;
      rest->endByte = job.endByte;
      for (uint64_t r = seq; r < job.end; ++r) {
        if (Piece* q = PieceAt(r)) q->job = rest.get();
      }
      job.end = seq;
      auto at = std::find_if(jobs_.begin(), jobs_.end(),
                             [&](const std::unique_ptr<Job>& j) { return j.get() == &job; });
      jobs_.insert(at == jobs_.end() ? at : at + 1, std::move(rest));
      workCv_.notify_one();
      break;
    }
    p->level = level;
    p->outOffset = offset + o.lead;
    p->outLength = o.length;
    switch (o.result) {
      case Bz2Blocks::BlockDecoder::Result::Done:
        p->status = Status::Done;
        job.used += o.lead + o.length;
        outputHeld_ += o.lead + o.length;
        break;
      case Bz2Blocks::BlockDecoder::Result::Large:
        p->status = Status::Large;
        break;
      case Bz2Blocks::BlockDecoder::Result::Failed:
        p->status = Status::Failed;
        break;
      case Bz2Blocks::BlockDecoder::Result::NoMemory:
        p->status = Status::NoMemory;
        break;
      default:
        p->status = Status::Unsure;
        break;
    }
    // The in-order stage only waits for the first piece; a batch of tiny
    // files would otherwise wake it for each.
    if (seq == piecesBase_) inOrderCv_.notify_one();
  }
  job.running = false;
  --runningJobs_;
  // Pieces not reached (a restart, a stop) are left waiting: nobody needs them.
  WakeFeeder();
  inOrderCv_.notify_one();
}

void ParallelUnpack::WorkerLoop(Worker& self) {
  std::unique_lock<std::mutex> lock(m_);
  while (!quit_) {
    if (Job* job = ClaimableJob()) {
      RunJob(lock, *job, self);
      continue;
    }
    ++idleWorkers_;
    workCv_.wait(lock);
    --idleWorkers_;
  }
}

// ---------------------------------------------------------------------------
// The in-order stage.

void ParallelUnpack::InOrderLoop() {
  Worker& self = *workers_[0];
  std::unique_lock<std::mutex> lock(m_);
  while (!quit_) {
    const Step step = Advance(lock, self);
    if (step == Step::Progress) continue;
    if (Job* job = ClaimableJob()) {
      RunJob(lock, *job, self);
      continue;
    }
    if (step == Step::NeedInput && settled_ < settleRequests_) {
      settled_ = settleRequests_;
      WakeFeeder();
    }
    inOrderIdle_ = true;
    WakeFeeder();
    inOrderCv_.wait(lock);
    inOrderIdle_ = false;
  }
}

// The receiving thread waits for room, for a settled stage or for a restart
// (while stopped): woken only when one of those may hold, not for each block.
void ParallelUnpack::WakeFeeder() {
  if (feedWaiting_ == 0) return;
  if (phase_ == Phase::Stopped || HasRoom() || (settleWaiting_ && settled_ >= settleRequests_))
    feedCv_.notify_all();
}

void ParallelUnpack::Stop(int error, uint64_t streamStart) {
  phase_ = Phase::Stopped;
  verdict_.error = error;
  verdict_.errorStreamStart = static_cast<int64_t>(streamStart);
  workCv_.notify_all();
  WakeFeeder();
}

// Leaves the lock for a call of the sink. False when the sink refused (the
// pipeline stops) or a restart came meanwhile.
template <class Call>
bool ParallelUnpack::CallSink(std::unique_lock<std::mutex>& lock, Call&& call) {
  const uint64_t generation = generation_;
  inOrderBusy_ = true;
  lock.unlock();
  bool ok = false;
  try {
    ok = call();
  } catch (...) {
    ok = false;  // no exception crosses the thread's edge
  }
  lock.lock();
  inOrderBusy_ = false;
  WakeFeeder();
  return ok && generation == generation_;
}

bool ParallelUnpack::Deliver(std::unique_lock<std::mutex>& lock, const char* bytes, size_t length) {
  const uint64_t generation = generation_;
  if (length == 0) return true;
  if (CallSink(lock, [&] { return sink_.Data(bytes, length); })) return true;
  if (generation == generation_) {
    verdict_.sinkStopped = true;
    Stop(kBz2Ok, streamStart_);
  }
  return false;
}

// The in-order stage moved to bit `to`: everything before it is done.
void ParallelUnpack::PassTo(uint64_t to) {
  pos_ = to;
  Trim();
  triedUpTo_ = 0;
  openTriedAt_ = kNone;
  WakeFeeder();
  // Only a decoder held back by the distance or the memory bound can go on.
  if (idleWorkers_ > 0 && ClaimableJob()) workCv_.notify_one();
}

// Forgets what lies before the in-order stage's position. A magic that
// starts there may still turn up after the stage passed its start (one that
// ends past a stream header, found when its last bit arrives).
void ParallelUnpack::Trim() {
  const uint64_t to = pos_;
  while (!magics_.empty() && magics_.front().bit < to) magics_.pop_front();
  while (!starts_.empty()) {
    StreamStart& s = starts_.front();
    const bool passed = s.initial ? s.byte * 8 < to : s.endBit < to;
    if (!passed) break;
    if (s.counted) --countedAhead_;
    starts_.pop_front();
  }
  while (!pieces_.empty() && pieces_.front().from < to) {
    pieces_.pop_front();
    ++piecesBase_;
  }
  while (!jobs_.empty() && jobs_.front()->end <= piecesBase_ && !jobs_.front()->running) {
    ReleaseJob(std::move(jobs_.front()));
    jobs_.pop_front();
  }
}

ParallelUnpack::Step ParallelUnpack::Advance(std::unique_lock<std::mutex>& lock, Worker& self) {
  const ByteView in{ring_.get(), ringMask_};
  switch (phase_) {
    case Phase::Stopped:
      return Step::NeedInput;
    case Phase::AfterLast:
      if (fed_ <= pos_ / 8) return Step::NeedInput;
      Stop(kBz2AfterLastStream, pos_ / 8);
      return Step::Progress;
    case Phase::Header: {
      const uint64_t at = pos_ / 8;
      static const char kHeader[] = "BZh";
      for (uint64_t i = 0; i < Bz2Blocks::kHeaderBytes; ++i) {
        if (at + i >= fed_) return Step::NeedInput;
        const char c = static_cast<char>(in.At(at + i));
        if (i < 3 ? c != kHeader[i] : c < '1' || c > '9') {
          Stop(kBz2NotBzip2, at);
          return Step::Progress;
        }
      }
      level_ = in.At(at + 3) - '0';
      streamStart_ = at;
      combinedCrc_ = 0;
      phase_ = Phase::Magic;
      PassTo((at + Bz2Blocks::kHeaderBytes) * 8);
      return Step::Progress;
    }
    case Phase::Magic:
      Trim();
      break;
  }

  if (magics_.empty() || magics_.front().bit != pos_) {
    // No magic here: libbz2 compares them a byte at a time and fails at the
    // first byte that fits neither.
    const uint64_t whole = std::min<uint64_t>((fed_ * 8 - pos_) / 8, 6);
    const uint64_t first = whole > 0 ? Bz2Blocks::ReadBits(in, pos_, 8) : 0;
    const uint64_t magic =
        first == (Bz2Blocks::kEndMagic >> 40) ? Bz2Blocks::kEndMagic : Bz2Blocks::kBlockMagic;
    for (uint64_t u = 0; u < whole; ++u) {
      if (Bz2Blocks::ReadBits(in, pos_ + 8 * u, 8) != ((magic >> (40 - 8 * u)) & 0xFF)) {
        Stop(kBz2DataError, streamStart_);
        return Step::Progress;
      }
    }
    if (pos_ + Bz2Blocks::kMagicBits <= scannedBits_) {
      Stop(kBz2DataError, streamStart_);  // cannot happen: the scanner saw all 48 bits
      return Step::Progress;
    }
    return Step::NeedInput;
  }

  if (magics_.front().kind == MagicKind::End) {
    if (fed_ * 8 < pos_ + Bz2Blocks::kEndBits) return Step::NeedInput;
    if (Bz2Blocks::ReadBits(in, pos_ + Bz2Blocks::kMagicBits, 32) != combinedCrc_) {
      Stop(kBz2DataError, streamStart_);
      return Step::Progress;
    }
    ++verdict_.streamsCompleted;
    const uint64_t next = (pos_ + Bz2Blocks::kEndBits + 7) / 8;
    // Its entry (the first one left: those before it were passed) stops
    // counting as seen; the stream is counted as completed instead.
    for (StreamStart& s : starts_) {
      if (s.initial) continue;
      if (s.endBit > pos_) break;
      if (s.endBit == pos_ && s.counted) {
        s.counted = false;
        --countedAhead_;
      }
    }
    PassTo(next * 8);
    phase_ = Phase::Header;
    if (!CallSink(lock, [&] { return sink_.StreamEnd(); })) {
      if (phase_ == Phase::Header && pos_ == next * 8) phase_ = Phase::AfterLast;
    }
    return Step::Progress;
  }
  return AdvanceBlock(lock, self);
}

// The block whose magic is at pos_: its bytes delivered once one decode of
// it (speculative or here) passed libbz2's checks.
ParallelUnpack::Step ParallelUnpack::AdvanceBlock(std::unique_lock<std::mutex>& lock, Worker& self) {
  const ByteView in{ring_.get(), ringMask_};
  if (fed_ * 8 < pos_ + Bz2Blocks::kEndBits) return Step::NeedInput;
  const uint32_t blockCrc = static_cast<uint32_t>(Bz2Blocks::ReadBits(in, pos_ + Bz2Blocks::kMagicBits, 32));
  const uint64_t limit = pos_ + Bz2Blocks::MaxBlockBits(level_);

  // Delivers a decoded block that ends at `to`.
  auto finish = [&](const char* bytes, size_t length, uint64_t to) {
    const uint64_t generation = generation_;
    combinedCrc_ = Bz2Blocks::CombineCrc(combinedCrc_, blockCrc);
    if (!Deliver(lock, bytes, length) || generation != generation_) return Step::Progress;
    PassTo(to);
    return Step::Progress;
  };
  auto finishLarge = [&](uint64_t from, uint64_t to) {
    const uint64_t generation = generation_;
    combinedCrc_ = Bz2Blocks::CombineCrc(combinedCrc_, blockCrc);
    const int level = level_;
    bool sinkOk = true;
    inOrderBusy_ = true;
    lock.unlock();
    const bool ok = self.decoder.Stream(in, from, to, level, [&](const char* bytes, size_t length) {
      try {
        sinkOk = sink_.Data(bytes, length);
      } catch (...) {
        sinkOk = false;
      }
      return sinkOk;
    });
    lock.lock();
    inOrderBusy_ = false;
    WakeFeeder();
    if (generation != generation_) return Step::Progress;
    if (!sinkOk) {
      verdict_.sinkStopped = true;
      Stop(kBz2Ok, streamStart_);
    } else if (!ok) {
      Stop(kBz2DataError, streamStart_);
    } else {
      PassTo(to);
    }
    return Step::Progress;
  };

  Piece* p = pieces_.empty() || pieces_.front().from != pos_ ? nullptr : &pieces_.front();
  if (p && triedUpTo_ == 0) {
    if (p->status == Status::Waiting) {
      if (p->job->claimed) return Step::WaitPiece;
      if (p->job == openJob_.get()) QueueOpenJob();
      RunJob(lock, *p->job, self);
      return Step::Progress;
    }
    if (p->level == level_) {
      switch (p->status) {
        case Status::Done:
          return finish(p->job->output.get() + p->outOffset, p->outLength, p->to);
        case Status::Large:
          return finishLarge(p->from, p->to);
        case Status::Failed:
          Stop(kBz2DataError, streamStart_);
          return Step::Progress;
        case Status::NoMemory:
          Stop(kBz2MemError, streamStart_);
          return Step::Progress;
        default:
          break;
      }
      triedUpTo_ = p->to;  // the next magic is not this block's end
    }
  }

  // The decoders' guess failed: the later magics are tried as the block's
  // end here, one after another.
  if (!self.serialOut) self.serialOut.reset(new char[largeOutput_]);
  for (const Magic& m : magics_) {
    if (m.bit <= pos_ || m.bit <= triedUpTo_ || m.bit < pos_ + Bz2Blocks::kEndBits) continue;
    if (m.bit > limit) break;
    const uint64_t generation = generation_;
    const uint64_t from = pos_;
    const int level = level_;
    triedUpTo_ = m.bit;
    inOrderBusy_ = true;
    busyFrom_[self.index] = from / 8;
    lock.unlock();
    const Bz2Blocks::BlockDecoder::Outcome o =
        self.decoder.Piece(in, from, m.bit, level, self.serialOut.get(), largeOutput_, true);
    lock.lock();
    inOrderBusy_ = false;
    busyFrom_[self.index] = kNone;
    WakeFeeder();
    if (generation != generation_) return Step::Progress;
    switch (o.result) {
      case Bz2Blocks::BlockDecoder::Result::Done:
        return finish(self.serialOut.get() + o.lead, o.length, m.bit);
      case Bz2Blocks::BlockDecoder::Result::Large:
        return finishLarge(from, m.bit);
      case Bz2Blocks::BlockDecoder::Result::Failed:
        Stop(kBz2DataError, streamStart_);
        return Step::Progress;
      case Bz2Blocks::BlockDecoder::Result::NoMemory:
        Stop(kBz2MemError, streamStart_);
        return Step::Progress;
      default:
        break;
    }
    // Iterators of magics_ are stale after the unlock: start over from the
    // magic after the one tried.
    return Step::Progress;
  }

  // No magic seen so far ends the block. Once it is longer than any block, or
  // when asked to settle with what there is, the bytes decide without an end.
  const bool tooLong = scannedBits_ > limit + Bz2Blocks::kMagicBits;
  if (!tooLong && (settled_ >= settleRequests_ || openTriedAt_ == fed_)) return Step::NeedInput;
  openTriedAt_ = fed_;
  const uint64_t endByte = std::min<uint64_t>(fed_, (limit + 7) / 8);
  if (endByte <= pos_ / 8 + 1) return Step::NeedInput;
  const uint64_t generation = generation_;
  const uint64_t from = pos_;
  const int level = level_;
  inOrderBusy_ = true;
  busyFrom_[self.index] = from / 8;
  lock.unlock();
  const Bz2Blocks::BlockDecoder::Outcome o = self.decoder.Open(in, from, endByte, level);
  lock.lock();
  inOrderBusy_ = false;
  busyFrom_[self.index] = kNone;
  WakeFeeder();
  if (generation != generation_) return Step::Progress;
  if (o.result == Bz2Blocks::BlockDecoder::Result::Failed || tooLong) {
    Stop(kBz2DataError, streamStart_);
    return Step::Progress;
  }
  if (o.result == Bz2Blocks::BlockDecoder::Result::NoMemory) {
    Stop(kBz2MemError, streamStart_);
    return Step::Progress;
  }
  return Step::NeedInput;
}
