#include "platform/database/connection_pool.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace halvex::platform::db {
namespace {

using Clock = std::chrono::steady_clock;

struct Idle {
  std::string key;
  PGconn* conn;
  Clock::time_point expires;
};

// Never destroyed: sessions may disconnect while static objects are being destroyed, and the
// closing thread may still wait on it when the process ends.
struct Pool {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Idle> idle;  // oldest first
  IdleConnectionLimits limits;
  pid_t owner = getpid();
  bool closer_running = false;

  // A child process made by fork must not speak on its parent's connections: forget them
  // without a word to the server.
  void CheckOwner() {
    if (owner == getpid()) return;
    idle.clear();
    owner = getpid();
    closer_running = false;
  }

  // Removes what is beyond the limits or expired; the caller closes them outside the lock.
  void Trim(std::vector<PGconn*>* closing) {
    const Clock::time_point now = Clock::now();
    while (!idle.empty() && (idle.size() > limits.max_idle || idle.front().expires <= now)) {
      closing->push_back(idle.front().conn);
      idle.pop_front();
    }
    // Lifetimes may have been shortened: expiry is not in order then.
    for (auto it = idle.begin(); it != idle.end();) {
      if (it->expires <= now) {
        closing->push_back(it->conn);
        it = idle.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Closes idle connections as they expire, so that an idle process holds no server backends.
  void CloseExpired() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (idle.empty()) {
        changed.wait(lock);
        continue;
      }
      Clock::time_point next = idle.front().expires;
      for (const Idle& i : idle) next = std::min(next, i.expires);
      if (Clock::now() < next) {
        changed.wait_until(lock, next);
        continue;
      }
      std::vector<PGconn*> closing;
      Trim(&closing);
      lock.unlock();
      for (PGconn* c : closing) PQfinish(c);
      lock.lock();
    }
  }
};

Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

void CloseAll(const std::vector<PGconn*>& closing) {
  for (PGconn* c : closing) PQfinish(c);
}

}  // namespace

void SetIdleConnectionLimits(const IdleConnectionLimits& limits) {
  Pool& pool = ThePool();
  std::vector<PGconn*> closing;
  {
    std::lock_guard lock(pool.mutex);
    pool.CheckOwner();
    const auto shorter = limits.lifetime - pool.limits.lifetime;
    pool.limits = limits;
    if (shorter.count() < 0) {
      for (Idle& i : pool.idle) i.expires += shorter;
    }
    pool.Trim(&closing);
  }
  pool.changed.notify_all();
  CloseAll(closing);
}

void CloseIdleConnections() {
  Pool& pool = ThePool();
  std::vector<PGconn*> closing;
  {
    std::lock_guard lock(pool.mutex);
    pool.CheckOwner();
    for (Idle& i : pool.idle) closing.push_back(i.conn);
    pool.idle.clear();
  }
  CloseAll(closing);
}

size_t IdleConnectionCount() {
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mutex);
  pool.CheckOwner();
  return pool.idle.size();
}

namespace internal {

pg_conn* TakeIdleConnection(const std::string& key) {
  Pool& pool = ThePool();
  std::vector<PGconn*> closing;
  PGconn* found = nullptr;
  {
    std::lock_guard lock(pool.mutex);
    pool.CheckOwner();
    pool.Trim(&closing);
    // The most recent one: the fewest server backends stay in use.
    for (auto it = pool.idle.rbegin(); it != pool.idle.rend(); ++it) {
      if (it->key == key) {
        found = it->conn;
        pool.idle.erase(std::next(it).base());
        break;
      }
    }
  }
  CloseAll(closing);
  return found;
}

void ParkIdleConnection(const std::string& key, pg_conn* conn) {
  Pool& pool = ThePool();
  std::vector<PGconn*> closing;
  bool start_closer = false;
  {
    std::lock_guard lock(pool.mutex);
    pool.CheckOwner();
    if (pool.limits.max_idle == 0 || pool.limits.lifetime.count() <= 0) {
      closing.push_back(conn);
    } else {
      pool.idle.push_back({key, conn, Clock::now() + pool.limits.lifetime});
      pool.Trim(&closing);
      start_closer = !pool.closer_running;
      pool.closer_running = true;
    }
  }
  if (start_closer) {
    std::thread([&pool] { pool.CloseExpired(); }).detach();
  } else {
    pool.changed.notify_all();
  }
  CloseAll(closing);
}

}  // namespace internal
}  // namespace halvex::platform::db
