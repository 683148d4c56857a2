/*
 * Packs queued entries into byte chunks as a stream of tagged records and unpacks them again from
 * the head. push_back writes a context or parent record only when its text differs from the last
 * one written, and ReadEntry replays those records into its Reader until an entry is complete.
 * Writer and reader therefore have to agree: the tail_ members hold what a reader will know once
 * it has read everything written so far.
 */
#include "crawl/pending_pages.h"

#include <algorithm>

namespace vantrel {

namespace {

// Only kPage and kPlaceholder complete an entry; the other two change what the reader remembers.
// ReadEntry must take the fields in the order push_back writes them.
enum Record : char {
  kParent = 1,       // text: the parent address of the pages after it
  kContext = 2,      // text, text: site domain and start address of the pages after it
  kPage = 3,         // depth, length shared with the parent address, rest of the address
  kPlaceholder = 4,  // nothing
};

// Pages are small; chunks of this size keep the waste of the last one small too.
constexpr std::size_t kChunkBytes = 64 * 1024;

// Seven bits a byte, lowest first, the high bit set while more follow: 300 becomes 0xAC 0x02, and
// numbers below 128 take one byte.
void PutNumber(std::string& out, std::uint32_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<char>((n & 0x7F) | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
}

void PutText(std::string& out, const std::string& text) {
  PutNumber(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}

std::uint32_t GetNumber(const std::string& in, std::size_t& at) {
  std::uint32_t n = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(in[at++]);
    n |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return n;
  }
}

std::string GetText(const std::string& in, std::size_t& at) {
  const std::size_t length = GetNumber(in, at);
  std::string text = in.substr(at, length);
  at += length;
  return text;
}

}  // namespace

// A record larger than kChunkBytes gets a chunk reserved at its own size.
void PendingPages::Append(const std::string& bytes) {
  // A record never spans two chunks, so a reader needs to look at one chunk only.
  if (chunks_.empty() || chunks_.back().size() + bytes.size() > chunks_.back().capacity()) {
    chunks_.emplace_back();
    chunks_.back().reserve(std::max(kChunkBytes, bytes.size()));
  }
  chunks_.back() += bytes;
}

void PendingPages::push_back(const PageEntry& entry) {
  std::string record;
  if (entry.url.empty()) {
    // Popping leaves the flag alone, so it describes the tail only while something waits.
    if (count_ > 0 && tail_is_placeholder_) return;
    record.push_back(kPlaceholder);
    Append(record);
    tail_is_placeholder_ = true;
    ++count_;
    return;
  }
  if (!tail_has_context_ || entry.site_domain != tail_site_domain_ || entry.root_url != tail_root_url_) {
    record.push_back(kContext);
    PutText(record, entry.site_domain);
    PutText(record, entry.root_url);
    tail_site_domain_ = entry.site_domain;
    tail_root_url_ = entry.root_url;
  }
  if (!tail_has_context_ || entry.parent_url != tail_parent_url_) {
    record.push_back(kParent);
    PutText(record, entry.parent_url);
    tail_parent_url_ = entry.parent_url;
  }
  tail_has_context_ = true;
  // Measured against the parent just recorded, which the reader will hold too: for parent "/a/b"
  // and address "/a/c", shared is 3 and only "c" is stored.
  const auto mismatch = std::mismatch(entry.url.begin(), entry.url.end(), tail_parent_url_.begin(),
                                      tail_parent_url_.end());
  const auto shared = static_cast<std::size_t>(mismatch.first - entry.url.begin());
  record.push_back(kPage);
  PutNumber(record, static_cast<std::uint32_t>(entry.depth));
  PutNumber(record, static_cast<std::uint32_t>(shared));
  PutText(record, entry.url.substr(shared));
  Append(record);
  tail_is_placeholder_ = false;
  ++count_;
}

// Has no check for the end of the list: the caller makes sure that an entry is left.
PageEntry PendingPages::ReadEntry(Reader& reader) const {
  while (true) {
    const std::string& chunk = chunks_[reader.chunk];
    // The reader's texts survive the step to the next chunk, since the writer does not repeat them
    // there.
    if (reader.offset >= chunk.size()) {
      ++reader.chunk;
      reader.offset = 0;
      continue;
    }
    std::size_t& at = reader.offset;
    switch (static_cast<Record>(chunk[at++])) {
      case kParent:
        reader.parent_url = GetText(chunk, at);
        break;
      case kContext:
        reader.site_domain = GetText(chunk, at);
        reader.root_url = GetText(chunk, at);
        break;
      case kPage: {
        PageEntry entry;
        entry.depth = static_cast<std::int32_t>(GetNumber(chunk, at));
        const std::size_t shared = GetNumber(chunk, at);
        entry.url = reader.parent_url.substr(0, shared) + GetText(chunk, at);
        entry.parent_url = reader.parent_url;
        entry.site_domain = reader.site_domain;
        entry.root_url = reader.root_url;
        return entry;
      }
      case kPlaceholder:
        return PageEntry{};
    }
  }
}

// Reads with a copy of head_, so the entry stays queued.
PageEntry PendingPages::front() const {
  Reader reader = head_;
  return ReadEntry(reader);
}

// The list must not be empty.
PageEntry PendingPages::PopFront() {
  PageEntry entry = ReadEntry(head_);
  // Chunks read to their end are given back at once.
  while (head_.chunk > 0) {
    // Each drop moves the remaining chunks down by one, so head_.chunk returns to 0 and its offset
    // still fits.
    chunks_.pop_front();
    --head_.chunk;
  }
  // Nothing waits: the records still held say nothing any more.
  if (--count_ == 0) clear();
  return entry;
}

// Reader and writer state are reset together: with head_ emptied, the next page has to record its
// context and parent again.
void PendingPages::clear() {
  std::deque<std::string>().swap(chunks_);
  head_ = Reader{};
  count_ = 0;
  tail_is_placeholder_ = false;
  tail_has_context_ = false;
  tail_parent_url_.clear();
  tail_site_domain_.clear();
  tail_root_url_.clear();
}

std::vector<PageEntry> PendingPages::Entries() const {
  std::vector<PageEntry> entries;
  Reader reader = head_;
  for (std::size_t i = 0; i < count_; ++i) entries.push_back(ReadEntry(reader));
  return entries;
}

// Counts reserved capacity, not bytes used: a single short entry already shows at least 64 KiB.
std::size_t PendingPages::MemoryBytes() const {
  std::size_t bytes = sizeof(*this);
  for (const std::string& chunk : chunks_) bytes += chunk.capacity();
  return bytes;
}

}  // namespace vantrel
