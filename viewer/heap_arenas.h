// How the viewer uses the process's heap: one arena for all its threads, and
// the pages a large result freed handed back to the system.
#pragma once

namespace brelwick {

// Makes every thread of the process allocate from one heap arena. Call it
// first thing in main, before any thread starts.
//
// A refresh reads and makes its texts on a worker thread (and the read on a
// few more), while the result it replaces is still shown, and the replaced
// result is freed on another thread again. With an arena per thread, each
// keeps the pages its thread freed for that thread's next use, so the free
// space of one refresh is not reused by the next, and a history of a hundred
// thousand projects peaked 40 to 80 MB higher from one run to the next. One
// arena costs the background read some speed (its threads take turns at the
// heap's lock), not the window's responsiveness.
void share_one_heap_arena();

// Hands the heap's free pages back to the system (where the C library can),
// so that what a read or a replaced result let go does not stay resident
// until the next one needs it.
void return_free_heap_pages();

}  // namespace brelwick
