// TLS on one server connection (HiSLIP 2.0's StartTLS), as a Stream the
// connection reads and writes through: OpenSSL works on memory buffers and
// this class moves the bytes between them and the non-blocking socket, so
// nothing ever waits for the peer. The handshake runs inside read() as its
// bytes come (one at a time, if the peer sends them so); the connection's
// half-open time-out bounds it. Bytes received before the switch (the
// ClientHello behind the StartTLS header) are the engine's first input.
//
// Output written before the handshake is done (a service request on a
// channel still shaking hands) waits here, up to a cap, and is encrypted
// once it is. Afterwards at most one write's records wait for the socket:
// the next write is refused (EAGAIN) until they have left, so the
// connection's own output cap still holds for a peer that does not read.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "server/net/connection.hpp"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace kelox::server::secure {

class TlsStream final : public Stream {
 public:
  // Both run inside read(): the owner may send, not replace the stream.
  struct Events {
    std::function<void()> established;  // the handshake is done
    // The peer's close_notify came (before or after shutdown()): read()
    // gives nothing more, takeRest() the bytes behind it.
    std::function<void()> closed;
  };
  // A server side on fd with ctx's certificate; askClientCertificate: the
  // client is asked for one (any is taken; who it names is decided later).
  // Null with `error` when the engine cannot be made.
  static std::unique_ptr<TlsStream> accept(int fd, SSL_CTX* ctx, bool askClientCertificate,
                                           std::string_view ahead, Events events,
                                           std::string& error);
  ~TlsStream() override;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  ssize_t read(void* to, std::size_t n) override;
  ssize_t write(const void* from, std::size_t n) override;
  bool hasInput() const override;
  bool hasOutput() const override { return sent_ < pending_.size(); }
  bool flush() override;
  std::string failure() const override { return failure_; }

  bool established() const { return established_; }
  // Sends close_notify (the peer's comes, or came, with Events::closed).
  void shutdown();
  std::string takeRest();

  std::string protocol() const;  // "TLSv1.3"
  std::string cipher() const;
  // The channel binding SCRAM's -PLUS mechanisms check, base64: RFC 9266
  // tls-exporter on TLS 1.3, RFC 5929 tls-unique (the first Finished) on
  // TLS 1.2; *name says which.
  std::string channelBinding(std::string* name) const;
  // "SHA256:" and the hex digest of the client's certificate; "" when it sent none.
  std::string peerFingerprint() const;

 private:
  TlsStream(int fd, Events events) : fd_(fd), events_(std::move(events)) {}
  // Moves what the engine wrote to pending_ and sends what the socket takes.
  bool send();
  // One receive into the engine: > 0 bytes, 0 end of stream, -1 errno.
  ssize_t fill();
  ssize_t broken(std::string why);

  int fd_;
  Events events_;
  SSL* ssl_ = nullptr;
  bool established_ = false;
  bool shuttingDown_ = false;
  bool closedByPeer_ = false;
  bool endOfStream_ = false;
  bool dry_ = false;  // the engine wants more and the socket had none
  std::string held_;  // written before the handshake was done
  std::string pending_;
  std::size_t sent_ = 0;
  std::string failure_;
};

}  // namespace kelox::server::secure
