#pragma once

//! \file
//! The coroutine toolkit (hv_async): cancellation, tasks, clocks, channels and one-shots on QCoro 0.8.
//! Include this header, or the one header you need.
//!
//! Rules the whole toolkit keeps (DESIGN.md §4):
//! - Async functions are `QCoro::Task<T>` coroutines (eager: they run until their first suspension when called).
//!   Errors are exceptions. Parameters by value; nothing by reference or view across a `co_await`.
//! - Cancellation is a `std::stop_token` parameter. Every toolkit await throws `hv::CancelledError` when its
//!   token is stopped — checked on entry, and while suspended the stop itself posts the wake-up, so it never
//!   waits for a timer. `TaskHandle`, `detach` and `TaskGroup` treat `CancelledError` as a quiet end.
//! - Resumption is always posted to the awaiting context (the thread's event loop where the await began, or
//!   the `SerialExecutor` entered), never run inline from `resolve`, `yield`, a signal or a dispatch. An await
//!   whose result is already there (a buffered channel element, a resolved one-shot) completes without
//!   suspending.
//! - Threads: a coroutine that enters another thread's `SerialExecutor` must come back before it ends (its
//!   caller is resumed where it ends); `runOn` does the round trip for you. Everything else stays on its thread.
//! - GCC 12: no coroutine lambdas with captures; no temporaries inside `co_await` expressions
//!   (`auto t = f(x); co_await t;`).
//!
//! The pieces:
//! - `CancelledError`, `throwIfCancelled(token)`, `isCancellation(exception_ptr)`   Cancellation.h
//! - `TaskHandle`: `start(fn(stop_token) -> Task<void>)` replaces the previous run, `cancel()`, `co_await join()`,
//!   `isFinished()`; destroying it cancels.                                          TaskHandle.h
//! - `detach(task)`: run without an owner; escaping exceptions are logged.           Detach.h
//! - `Clock` (`now()`, `wallNow()`, `schedule(deadline, fn)` → `TimerHandle`), `SystemClock`, and
//!   `VirtualClock` for tests (`advance(d)` fires due timers in order).   Clock.h SystemClock.h VirtualClock.h
//! - `sleepFor(d, token, clock)`, `sleepUntil(deadline, token, clock)`.             Sleep.h
//! - `AsyncChannel<T>`: one consumer, `Buffering::unbounded()` / `Buffering::newest(n)`; `yield` → Enqueued,
//!   Dropped(oldest) or Terminated; `finish()`, `cancel()`, `setOnTermination`; `co_await next(token)` →
//!   `std::optional<T>`; `ChannelLifetime::OutlivesReaders` for successive readers.  AsyncChannel.h
//! - `OneShot<T>`: `resolve(v)` / `fail(e)` once, `co_await wait(token)`.           OneShot.h
//! - `runOnPool(pool, fn, token)`: `fn` on a pool thread, the caller resumed on its own; a stop resumes it at
//!   once and the late result is dropped on the pool thread.                        PoolWork.h
//! - `withTimeout(task, d, clock)` / `withTimeout(fn(stop_token), d, clock, token)` → `TimeoutError`. WithTimeout.h
//! - `TaskGroup(maxConcurrent)`: `add(fn(stop_token))`, `co_await wait()`: first failure stops the rest, waits for
//!   the running children, rethrows.                                                 TaskGroup.h
//! - `co_await settled(task)` → `Outcome<T>`: the value or the failure, never thrown, so the failure is handled
//!   after the await and may await again.                                            Settled.h
//! - `SerialExecutor`: `co_await executor.enter()`, `post(executor, fn)`, `co_await runOn(executor, fn)`;
//!   a thread's event loop as a strand.                                             SerialExecutor.h
//!
//! A store's usual shape (STYLE.md §6):
//! ```
//! void PartiesStore::refresh() { m_refresh.start([this](std::stop_token t) { return refreshImpl(t); }); }
//!
//! QCoro::Task<void> PartiesStore::refreshImpl(std::stop_token token)
//! {
//!     QPointer self(this);
//!     auto request = m_api.listParties(token);
//!     auto parties = co_await request;              // throws CancelledError once a newer refresh started
//!     if (!self || token.stop_requested()) {
//!         co_return;
//!     }
//!     ...
//! }
//! ```
//! In tests, build a `VirtualClock`, inject it, and `clock.advance(30s)`; posted resumptions run inside
//! `advance` (and in `hv::test::runUntil` / `runTask`). A stopped task ends at its next loop turn, not inside
//! `cancel()`: spin the loop (or `co_await handle.join()`) before checking that it has ended.

#include "Async/AsyncChannel.h"
#include "Async/Cancellation.h"
#include "Async/Clock.h"
#include "Async/Detach.h"
#include "Async/OneShot.h"
#include "Async/PoolWork.h"
#include "Async/SerialExecutor.h"
#include "Async/Settled.h"
#include "Async/Sleep.h"
#include "Async/SystemClock.h"
#include "Async/TaskGroup.h"
#include "Async/TaskHandle.h"
#include "Async/VirtualClock.h"
#include "Async/WithTimeout.h"
