package server

import (
	"context"
	"fmt"
	"io"
	"net"
	"net/http"
	"sync"
	"sync/atomic"
	"syscall"
	"time"
)

// Limits on what one client can hold: open connections, time to send a request body, and (in
// ws.go, rest_more.go) sockets and asset bytes per user.

const (
	defaultMaxConnections = 4096
	// Uploads get the body timeout plus the time their declared size takes at this rate.
	minUploadRate = 256 << 10 // bytes per second
	// Descriptors kept free of connections: the listener, blob and log files, the runtime.
	fdReserve = 64
)

type connKey struct{}

// ConfigureHTTPServer sets what the limits need on the http.Server that serves s: each
// request can reach its connection (for body read deadlines), headers must arrive within
// 10 s, idle keep-alive connections close after 2 minutes.
func (s *Server) ConfigureHTTPServer(hs *http.Server) {
	hs.ConnContext = func(ctx context.Context, c net.Conn) context.Context {
		return context.WithValue(ctx, connKey{}, c)
	}
	hs.ReadHeaderTimeout = 10 * time.Second
	hs.IdleTimeout = 2 * time.Minute
	hs.MaxHeaderBytes = 64 << 10
}

// Listener wraps ln so that at most Config.MaxConnections connections are open at once;
// connections beyond that get a 503 and are closed at once, so they hold nothing.
func (s *Server) Listener(ln net.Listener) net.Listener {
	max := s.cfg.MaxConnections
	if max <= 0 {
		max = defaultMaxConnections
	}
	// The cap must bite before the process runs out of descriptors (which would also starve
	// the blob files and the listener itself): keep a reserve below the open-file limit.
	var lim syscall.Rlimit
	if err := syscall.Getrlimit(syscall.RLIMIT_NOFILE, &lim); err == nil && lim.Cur < uint64(max)+fdReserve {
		fit := 16
		if lim.Cur > fdReserve+16 {
			fit = int(lim.Cur - fdReserve)
		}
		s.log.Printf("connection cap lowered from %d to %d to fit the open-file limit %d", max, fit, lim.Cur)
		max = fit
	}
	return &limitListener{Listener: ln, s: s, max: int64(max)}
}

type limitListener struct {
	net.Listener
	s    *Server
	max  int64
	open int64
}

var refusal = func() []byte {
	body := `{"error":{"code":"too_many_connections","message":"the server has too many open connections; try again later"}}`
	return []byte(fmt.Sprintf("HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s", len(body), body))
}()

func (l *limitListener) Accept() (net.Conn, error) {
	for {
		c, err := l.Listener.Accept()
		if err != nil {
			return nil, err
		}
		if atomic.AddInt64(&l.open, 1) > l.max {
			atomic.AddInt64(&l.open, -1)
			c.SetWriteDeadline(time.Now().Add(100 * time.Millisecond))
			c.Write(refusal)
			c.Close()
			l.s.logf("connection from %s refused: %d connections open", c.RemoteAddr(), l.max)
			continue
		}
		return &countedConn{Conn: c, l: l}, nil
	}
}

// OpenConnections is the number of connections the listener holds now.
func (l *limitListener) OpenConnections() int64 { return atomic.LoadInt64(&l.open) }

type countedConn struct {
	net.Conn
	l    *limitListener
	once sync.Once
}

func (c *countedConn) Close() error {
	err := c.Conn.Close()
	c.once.Do(func() { atomic.AddInt64(&c.l.open, -1) })
	return err
}

// CloseWrite lets the HTTP server half-close before closing, so that a reply to a request
// whose body was not read (a 408) reaches the client instead of being lost to a reset.
func (c *countedConn) CloseWrite() error {
	if cw, ok := c.Conn.(interface{ CloseWrite() error }); ok {
		return cw.CloseWrite()
	}
	return nil
}

// ReadFrom keeps the connection's fast path for streaming files out.
func (c *countedConn) ReadFrom(r io.Reader) (int64, error) {
	if rf, ok := c.Conn.(io.ReaderFrom); ok {
		return rf.ReadFrom(r)
	}
	return io.Copy(c.Conn, r)
}

// setReadDeadline sets the read deadline of the request's connection (when the server was
// configured with ConfigureHTTPServer).
func (c *reqCtx) setReadDeadline(t time.Time) {
	if nc, ok := c.r.Context().Value(connKey{}).(net.Conn); ok {
		nc.SetReadDeadline(t)
	}
}

// startBodyDeadline gives a request with a body the body timeout to send it; the deadline is
// lifted when the body has been read to its end. A client that trickles its body loses the
// connection instead of holding it.
func (c *reqCtx) startBodyDeadline(timeout time.Duration) {
	if c.r.ContentLength == 0 || c.r.Body == nil || c.r.Body == http.NoBody {
		return
	}
	c.bodyTimeout = timeout
	c.setReadDeadline(time.Now().Add(timeout))
	c.r.Body = &deadlineBody{ReadCloser: c.r.Body, c: c}
}

// bodyDeadline extends the deadline for an upload of size bytes.
func (c *reqCtx) bodyDeadline(size int64) {
	if c.bodyTimeout == 0 {
		return
	}
	c.setReadDeadline(time.Now().Add(c.bodyTimeout + time.Duration(size)*time.Second/minUploadRate))
}

type deadlineBody struct {
	io.ReadCloser
	c    *reqCtx
	done bool
}

func (b *deadlineBody) Read(p []byte) (int, error) {
	n, err := b.ReadCloser.Read(p)
	if err == io.EOF && !b.done {
		b.done = true
		b.c.setReadDeadline(time.Time{})
	}
	return n, err
}

// tokenBucket lets a member act at rate a second on average, in bursts of up to burst.
type tokenBucket struct {
	tokens float64
	at     time.Time
}

// take spends one token when there is one; a new bucket starts full.
func (b *tokenBucket) take(now time.Time, rate, burst float64) bool {
	if b.at.IsZero() {
		b.tokens = burst
	} else {
		b.tokens += now.Sub(b.at).Seconds() * rate
		if b.tokens > burst {
			b.tokens = burst
		}
	}
	b.at = now
	if b.tokens < 1 {
		return false
	}
	b.tokens--
	return true
}

// memberBucket is uid's bucket in m, made on first use.
func memberBucket(m *map[string]*tokenBucket, uid string) *tokenBucket {
	if *m == nil {
		*m = map[string]*tokenBucket{}
	}
	b := (*m)[uid]
	if b == nil {
		b = &tokenBucket{}
		(*m)[uid] = b
	}
	return b
}
