/*
 * Keeps sessions in a map under one mutex and lends each to one request at a time. Open and
 * Acquire mark an entry locked and return a Lease; ending the Lease unlocks the entry and sets a
 * new expiry. The mutex guards the map and its entries, while a session's own fields belong to the
 * lease holder, who uses them without it.
 */
#include "platform/remote_call/session_store.h"

#include <stdexcept>

namespace halvex::platform::remote_call {

namespace {

// A session is seen only by the peer that opened it: the same X-Forwarded-For when it came
// through a proxy that set one, else the same address.
bool SeenFrom(const Session& s, const PeerIdentity& peer) {
  // Only one of the two is compared: with a stored header the address does not count, and a
  // request lacking that header does not match.
  return s.forwarded_for ? peer.forwarded_for == s.forwarded_for : peer.address == s.peer_address;
}

}  // namespace

// Leaves id, peer and mode alone; Hello sets the mode right afterwards.
void Session::ResetKeys() {
  client_hello.clear();
  server_hello.clear();
  client_key.clear();
  server_key.clear();
  rx.reset();
  tx.reset();
  counter = 0;
  hello_done = false;
  start_done = false;
  rsa = false;
}

SessionStore::Lease::~Lease() { Release(); }

SessionStore::Lease::Lease(Lease&& other) noexcept
    : store_(other.store_), session_(std::move(other.session_)) {
  // Without a store the moved-from lease releases nothing, so the session is unlocked once.
  other.store_ = nullptr;
}

SessionStore::Lease& SessionStore::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    Release();
    store_ = other.store_;
    session_ = std::move(other.session_);
    other.store_ = nullptr;
  }
  return *this;
}

void SessionStore::Lease::Release() {
  // Does nothing on an empty lease, so releasing twice is harmless.
  if (session_ && store_) store_->Release(session_);
  session_.reset();
  store_ = nullptr;
}

SessionStore::SessionStore(Clock& clock, ServerRandom& random, std::chrono::milliseconds lifetime)
    : clock_(clock), random_(random), lifetime_(lifetime) {}

SessionStore::Lease SessionStore::Open(const PeerIdentity& peer) {
  auto session = std::make_shared<Session>();
  session->peer_address = peer.address;
  session->forwarded_for = peer.forwarded_for;
  std::lock_guard lock(mutex_);
  Clock::TimePoint now = clock_.Now();
  SweepLocked(now);
  for (int attempt = 0;; ++attempt) {
    std::string id = random_.NewSessionId();
    if (id.size() == 32 && !sessions_.count(id)) {
      session->id = id;
      break;
    }
    // Attempts run from 0 to 8, so the ninth unusable id throws.
    if (attempt >= 8) throw std::runtime_error("cannot make a new session id");
  }
  sessions_[session->id] = Entry{session, true, now + lifetime_};
  return Lease(this, session);
}

SessionStore::Lookup SessionStore::Acquire(const std::string& id, const PeerIdentity& peer,
                                           Lease& lease) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return Lookup::kNotFound;
  Entry& entry = it->second;
  const Session& s = *entry.session;
  // Tested before the lock, so a request from another peer gets the same answer as for an unknown
  // id.
  if (!SeenFrom(s, peer)) return Lookup::kNotFound;
  // Tested before the expiry, so a request running longer than the lifetime keeps its session.
  if (entry.locked) return Lookup::kLocked;
  if (clock_.Now() >= entry.expires) {
    sessions_.erase(it);
    return Lookup::kNotFound;
  }
  entry.locked = true;
  // The lease passed in must be empty: assigning to one that holds a session would release it,
  // which takes the mutex held here.
  lease = Lease(this, entry.session);
  return Lookup::kFound;
}

std::optional<SessionStore::Progress> SessionStore::Peek(const std::string& id,
                                                         const PeerIdentity& peer) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  const Entry& entry = it->second;
  const Session& s = *entry.session;
  if (!SeenFrom(s, peer)) return std::nullopt;
  // The holder may be writing the flags without the mutex, so they are not read here.
  if (entry.locked) return Progress{true, true};
  if (clock_.Now() >= entry.expires) return std::nullopt;
  // Free: its last request ended under this mutex, so its fields are settled.
  return Progress{s.hello_done, s.start_done};
}

void SessionStore::Discard(Lease& lease) {
  if (!lease) return;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(lease->id);
    if (it != sessions_.end() && it->second.session == lease.session_) sessions_.erase(it);
  }
  // Emptied by hand, so that the lease's destructor does not try to release the removed session.
  lease.session_.reset();
  lease.store_ = nullptr;
}

void SessionStore::Release(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(session->id);
  // The entry may be gone, or its id may belong to a different session by now.
  if (it == sessions_.end() || it->second.session != session) return;
  it->second.locked = false;
  it->second.expires = clock_.Now() + lifetime_;
}

// The caller holds mutex_. Locked entries are kept whatever their expiry.
void SessionStore::SweepLocked(Clock::TimePoint now) {
  // Idle sessions are dropped lazily, at most once a second, when new ones are made: the
  // store's size stays bounded by the sessions opened within one lifetime.
  if (now - last_sweep_ < std::chrono::seconds(1)) return;
  last_sweep_ = now;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (!it->second.locked && now >= it->second.expires) {
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

// Includes expired sessions that have not been swept yet.
size_t SessionStore::size() {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace halvex::platform::remote_call
