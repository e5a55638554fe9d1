// Reading the items of a listing on a few threads while handing the outcomes
// on strictly in order, as if they had been read one after another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "util/error.h"

namespace zur::sessions {

// The readers of a listing: as many threads as the processors this process
// may run on (its affinity mask), but no more than kMaxReaders; 1 means the
// caller's thread alone. Reading is bound by the copy out of the page cache,
// which scales with the cores; the bound only keeps a machine of very many
// cores from holding a buffer and a window of records per core.
inline constexpr std::size_t kMaxReaders = 64;
std::size_t reader_count(std::size_t items);

// How far reading runs ahead of the item being handed on: the outcomes that
// wait for their turn at most. Up to sixteen per reader, so that one long
// item holds the others up only once they are that far ahead of it.
std::size_t read_ahead(std::size_t items);

// How many items past the ones handed on so far may still be needed: an
// item is read only while the items before it cannot yet have settled the
// outcome. 0 ends the reading.
struct ItemsWanted {
  std::size_t more = 0;
};
inline constexpr ItemsWanted kEveryItemWanted{SIZE_MAX};

// The untyped steps of read_in_order. `read(reader, index)` runs on reading
// thread `reader` (below reader_count) and puts item `index`'s outcome into
// slot index % read_ahead(count); `take(index)` runs on the calling thread,
// once the slot is filled, and moves the outcome out of it; `pass()` then
// hands it on and tells how many more items may be needed. Before the first
// item is handed on, `wanted` tells it.
struct InOrderSteps {
  std::function<void(std::size_t reader, std::size_t index)> read;
  std::function<void(std::size_t index)> take;
  std::function<ItemsWanted()> pass;
  ItemsWanted wanted = kEveryItemWanted;
};
void run_in_order(std::size_t count, const InOrderSteps& steps);

// Reads items 0 to count - 1 with reader_count(count) threads and hands each
// outcome to `take` on the calling thread, strictly in index order, until
// `take` wants no more items or the items run out; the call returns when
// every thread is done. `wanted`, then each answer of `take`, bounds the
// items read past those handed on: a listing that one more record completes
// reads no item beyond the one that gives it. `read(reader, index)` runs on
// one of the threads, `reader` (below reader_count) naming it, so a reader
// can keep scratch state per thread. An allocation failure in `read`
// becomes its error outcome.
//
// Reading runs at most read_ahead(count) items ahead of `take`, so memory
// stays bounded whatever `count` is. Items read ahead of the one at which
// `take` stopped are dropped unseen: the outcome is exactly that of reading
// one after another.
template <typename T>
void read_in_order(std::size_t count, ItemsWanted wanted,
                   const std::function<Result<T>(std::size_t, std::size_t)>& read,
                   const std::function<ItemsWanted(Result<T>&&)>& take) {
  std::vector<std::optional<Result<T>>> slots(read_ahead(count));
  std::optional<Result<T>> taken;
  run_in_order(count, {.read =
                           [&](std::size_t reader, std::size_t index) {
                             slots[index % slots.size()].emplace(
                                 failing_on_exhausted_memory<T>([&] { return read(reader, index); }));
                           },
                       .take =
                           [&](std::size_t index) {
                             auto& slot = slots[index % slots.size()];
                             taken.emplace(std::move(*slot));
                             slot.reset();
                           },
                       .pass = [&] { return take(std::move(*taken)); },
                       .wanted = wanted});
}

}  // namespace zur::sessions
