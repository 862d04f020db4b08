// Package server is the Hovella development back end: REST under /v1/, the signaling WebSocket
// at /v1/ws, and the test control API under /_test/. All state lives in memory.
package server

import (
	"bytes"
	"context"
	"crypto/sha256"
	"encoding/base64"
	"encoding/hex"
	"encoding/json"
	"fmt"
	"io"
	"log"
	"mime"
	"net/http"
	"os"
	"strings"
	"sync"
	"sync/atomic"
	"time"
)

const Version = "0.1.0"

// Config holds the settings given on the command line (and changeable through /_test/config).
type Config struct {
	TestAPI   bool   // serve /_test/
	FixedCode string // sign-in code for every request instead of a random one ("" = random)
	Logger    *log.Logger
	Quiet     bool // no per-request/per-frame log lines (tests)
	// DevAuth serves development sign-in (/v1/auth/dev) and the /v1/_dev/ routes; off, they
	// answer 404. Development sign-in lets anyone be anyone, so it is for local runs only.
	DevAuth bool
	// MaxConnections caps open TCP connections (sockets included) of the listener given to
	// Listener; 0 = 4096.
	MaxConnections int
	// BlobDir holds uploaded asset bytes; "" = a new temporary directory, removed by Close.
	BlobDir string
	Media   MediaConfig
}

// Tunables are the behaviour settings with their defaults (see README.md).
type Tunables struct {
	RingTimeout           time.Duration `json:"-"`
	ParticipantTimeout    time.Duration `json:"-"`
	SessionTTL            time.Duration `json:"-"`
	GuestSessionTTL       time.Duration `json:"-"`
	InviteTTL             time.Duration `json:"-"`
	AttachmentTokenTTL    time.Duration `json:"-"` // a chat attachment's download token
	CodeTTL               time.Duration `json:"-"`
	MultipartThreshold    int64         `json:"-"`
	MultipartPartSize     int64         `json:"-"`
	MultipartMaxParts     int64         `json:"-"`
	MaxAssetBytes         int64         `json:"-"`
	MaxJSONBody           int64         `json:"-"`
	MaxFrameBytes         int64         `json:"-"`
	ChatHistoryLimit      int           `json:"-"`
	SignInStartsPerWindow int           `json:"-"`
	SignInStartsPerClient int           `json:"-"`
	MaxSocketsPerUser     int           `json:"-"`
	AssetQuotaBytes       int64         `json:"-"` // declared bytes of one user's assets, all together
	BodyReadTimeout       time.Duration `json:"-"` // a JSON body must arrive within this
	SignInWindow          time.Duration `json:"-"`
	InviteLinkBase        string        `json:"-"` // "" = the request's own scheme and host
	SendQueue             int           `json:"-"`
	SendQueueBytes        int64         `json:"-"` // frames waiting for one socket, in bytes
	ContactBytes          int64         `json:"-"` // every user's uploaded contacts together (contactCost)
	ContactBytesPerUser   int64         `json:"-"` // one user's uploaded contacts (contactCost)
	// A member's chat in a party: bursts of up to ChatBurst messages (a batch of photos picked at
	// once, a test filling a list), ChatPerSecond a second over time, beyond anyone typing.
	ChatBurst     int `json:"-"`
	ChatPerSecond int `json:"-"`
}

func defaultTunables() Tunables {
	return Tunables{
		RingTimeout:           30 * time.Second,
		ParticipantTimeout:    15 * time.Second,
		SessionTTL:            30 * 24 * time.Hour,
		GuestSessionTTL:       12 * time.Hour,
		InviteTTL:             7 * 24 * time.Hour,
		AttachmentTokenTTL:    15 * time.Minute,
		CodeTTL:               10 * time.Minute,
		MultipartThreshold:    16 << 20,
		MultipartPartSize:     5 << 20,
		MultipartMaxParts:     1000,
		MaxAssetBytes:         512 << 20,
		MaxJSONBody:           1 << 20,
		MaxFrameBytes:         1 << 20,
		ChatHistoryLimit:      500,
		SignInStartsPerWindow: 10,
		SignInStartsPerClient: 10,
		MaxSocketsPerUser:     16,
		AssetQuotaBytes:       2 << 30,
		BodyReadTimeout:       10 * time.Second,
		SignInWindow:          10 * time.Minute,
		SendQueue:             8192,
		SendQueueBytes:        8 << 20,
		ContactBytes:          64 << 20,
		ContactBytesPerUser:   2 << 20,
		ChatBurst:             60,
		ChatPerSecond:         2,
	}
}

type signInCode struct {
	Number   string    `json:"number"`
	Code     string    `json:"code"`
	IssuedAt time.Time `json:"-"`
	Issued   string    `json:"issued_at"`
	Used     bool      `json:"used"`
	Attempts int       `json:"attempts"`
}

type appVersion map[string]interface{}

// Server is the whole back end. One mutex guards all state; sockets have their own queues.
type Server struct {
	cfg Config
	log *log.Logger

	mu             sync.Mutex
	tun            Tunables
	users          map[string]*User
	phoneOwners    map[string]*User           // verified number -> account
	contactHolders map[string]map[string]bool // number -> users holding it in their uploaded contacts
	contactBytes   int64                      // what every user's uploaded contacts hold (contactCost)
	sessions       map[string]*Session
	friends        map[string]map[string]bool
	parties        map[string]*Party
	invites        map[string]*PartyInvite // by token
	finvites       map[string]*FriendInvite
	devices        map[string]*Device // by installation id (upper)
	assets         map[string]*Asset
	assetBytes     map[string]int64  // declared bytes of each user's assets
	uploadSeq      int64             // numbers multipart uploads in creation order
	blobDir        string            // asset files
	blobDirTemp    bool              // blobDir is ours to remove
	decls          map[string]string // owner + "/" + declaration id -> asset id
	codes          []*signInCode
	starts         map[string][]time.Time // sign-in starts by number
	clientStarts   map[string][]time.Time // sign-in starts by client address
	qos            []json.RawMessage
	metrics        []json.RawMessage
	versions       map[string]appVersion

	missed map[string]uint64 // user + "/" + party -> chat revision when its bound socket closed

	conns      map[int64]*wsConn
	userConns  map[string]map[int64]*wsConn // by user id
	upgrading  map[string]int               // sockets of a user between the cap check and registration
	nextConnID int64
	faults     []*Fault
	nextFault  int64
	replies    []*ScriptedReply
	nextReply  int64
	logMu      sync.Mutex // guards the logs below (taken inside s.mu, never the other way)
	reqLog     []*reqEntry
	frameLog   []*frameEntry
	connLog    []*connEntry
	logSeq     int64
	// Bytes held by the request and frame logs; both are bounded (logBytesLimit, 0 = the default).
	reqLogBytes, frameLogBytes, logBytesLimit int64

	ctx        context.Context
	cancel     context.CancelFunc
	wg         sync.WaitGroup
	closing    int32
	strictFlag int32
	started    time.Time
	requests   int64

	media *mediaUnit // the forwarding unit (webrtc.go)

	games map[string]*partyGames // party id -> its game (games.go)
}

// New makes a server; call Close to stop its loops and timers.
func New(cfg Config) *Server {
	if cfg.Logger == nil {
		cfg.Logger = log.New(io.Discard, "", 0)
	}
	s := &Server{cfg: cfg, log: cfg.Logger, started: time.Now()}
	dir, temp, err := openBlobDir(cfg.BlobDir)
	if err != nil {
		// Uploads will fail with storage_failed; everything else works.
		s.log.Printf("cannot make the blob directory: %v", err)
	}
	s.blobDir, s.blobDirTemp = dir, temp
	s.ctx, s.cancel = context.WithCancel(context.Background())
	s.resetLocked()
	media, err := newMediaUnit(s, cfg.Media)
	if err != nil {
		panic("devserver: the forwarding unit cannot start: " + err.Error())
	}
	s.media = media
	s.wg.Add(1)
	go s.sweepLoop()
	return s
}

// resetLocked empties every store (callers hold s.mu, or the server is not yet shared).
func (s *Server) resetLocked() {
	s.stopGameTimersLocked()
	s.games = map[string]*partyGames{}
	for _, p := range s.parties {
		for _, r := range p.Rings {
			if r.timer != nil {
				r.timer.Stop()
			}
		}
	}
	s.tun = defaultTunables()
	s.setStrict(true)
	s.users = map[string]*User{}
	s.phoneOwners = map[string]*User{}
	s.contactHolders = map[string]map[string]bool{}
	s.contactBytes = 0
	s.sessions = map[string]*Session{}
	s.friends = map[string]map[string]bool{}
	s.parties = map[string]*Party{}
	s.invites = map[string]*PartyInvite{}
	s.finvites = map[string]*FriendInvite{}
	s.devices = map[string]*Device{}
	for _, a := range s.assets {
		removeAssetFilesLocked(a)
	}
	s.assets = map[string]*Asset{}
	s.assetBytes = map[string]int64{}
	s.decls = map[string]string{}
	s.codes = nil
	s.starts = map[string][]time.Time{}
	s.clientStarts = map[string][]time.Time{}
	s.qos = nil
	s.metrics = nil
	s.versions = map[string]appVersion{
		"testFlight": {"channel": "testFlight", "update_url": "https://hovella.dev/download/testflight",
			"latest_build": 1, "latest_marketing_version": "0.1.0", "created_at": rfc3339(s.started), "updated_at": rfc3339(s.started)},
		"appStore": {"channel": "appStore", "update_url": "https://hovella.dev/download",
			"latest_build": 1, "latest_marketing_version": "0.1.0", "created_at": rfc3339(s.started), "updated_at": rfc3339(s.started)},
	}
	s.faults = nil
	s.replies = nil
	s.missed = map[string]uint64{}
	if s.conns == nil {
		s.conns = map[int64]*wsConn{}
		s.userConns = map[string]map[int64]*wsConn{}
		s.upgrading = map[string]int{}
	}
}

// Close stops the sweeper, every ring timer and every socket (close code 1001).
func (s *Server) Close() {
	if !atomic.CompareAndSwapInt32(&s.closing, 0, 1) {
		return
	}
	s.cancel()
	s.media.closeAll()
	s.mu.Lock()
	s.stopGameTimersLocked()
	for _, p := range s.parties {
		for _, r := range p.Rings {
			if r.timer != nil {
				r.timer.Stop()
			}
		}
	}
	conns := make([]*wsConn, 0, len(s.conns))
	for _, c := range s.conns {
		conns = append(conns, c)
	}
	s.mu.Unlock()
	for _, c := range conns {
		c.closeWith(1001, "server shutting down")
	}
	done := make(chan struct{})
	go func() { s.wg.Wait(); close(done) }()
	select {
	case <-done:
	case <-time.After(3 * time.Second):
		for _, c := range conns {
			c.ws.Close()
		}
		<-done
	}
	s.mu.Lock()
	for _, a := range s.assets {
		removeAssetFilesLocked(a)
	}
	if s.blobDirTemp {
		os.RemoveAll(s.blobDir)
	}
	s.mu.Unlock()
}

func (s *Server) logf(format string, args ...interface{}) {
	if !s.cfg.Quiet {
		s.log.Printf(format, args...)
	}
}

// ---- HTTP plumbing -------------------------------------------------------------------------

type apiErr struct {
	Status  int
	Code    string
	Message string
}

func (e *apiErr) Error() string { return fmt.Sprintf("%d %s: %s", e.Status, e.Code, e.Message) }

func errf(status int, code, format string, args ...interface{}) *apiErr {
	return &apiErr{Status: status, Code: code, Message: fmt.Sprintf(format, args...)}
}

func fromField(fe *fieldErr) *apiErr { return &apiErr{Status: 400, Code: fe.Code, Message: fe.Message} }

// rawBody is a non-JSON response.
type rawBody struct {
	ContentType string
	Data        []byte
}

type reqCtx struct {
	w      http.ResponseWriter
	r      *http.Request
	s      *Server
	segs   []string
	body   []byte
	user   *User
	sess   *Session
	entry  *reqEntry
	status int
	// bodyTimeout is the body read timeout in force (0 = the request has no body).
	bodyTimeout time.Duration
}

func writeJSON(w http.ResponseWriter, status int, v interface{}) {
	w.Header().Set("Content-Type", "application/json")
	w.WriteHeader(status)
	w.Write(marshal(v))
}

func writeErr(w http.ResponseWriter, e *apiErr) {
	writeJSON(w, e.Status, map[string]interface{}{"error": map[string]string{"code": e.Code, "message": sentence(e.Message)}})
}

// sentence makes an error message read as one: the app may show it to the user as it stands. The
// code beside it stays what callers decide on.
func sentence(m string) string {
	m = strings.TrimSpace(m)
	if m == "" {
		return "Something went wrong."
	}
	first := strings.SplitN(m, " ", 2)[0]
	if m[0] >= 'a' && m[0] <= 'z' && !strings.ContainsAny(first, "_/.") {
		m = strings.ToUpper(m[:1]) + m[1:]
	}
	if !strings.ContainsAny(m[len(m)-1:], ".!?") {
		m += "."
	}
	return m
}

type statusWriter struct {
	http.ResponseWriter
	status int
	bytes  int
}

func (w *statusWriter) WriteHeader(code int) {
	if w.status == 0 {
		w.status = code
	}
	w.ResponseWriter.WriteHeader(code)
}

func (w *statusWriter) Write(b []byte) (int, error) {
	if w.status == 0 {
		w.status = 200
	}
	n, err := w.ResponseWriter.Write(b)
	w.bytes += n
	return n, err
}

// lostReplyWriter takes a reply that a lose_reply fault keeps from the client.
type lostReplyWriter struct {
	header http.Header
}

func (w *lostReplyWriter) Header() http.Header         { return w.header }
func (w *lostReplyWriter) Write(b []byte) (int, error) { return len(b), nil }
func (w *lostReplyWriter) WriteHeader(int)             {}

// ServeHTTP logs, applies scripted HTTP faults, and routes.
func (s *Server) ServeHTTP(w http.ResponseWriter, r *http.Request) {
	start := time.Now()
	atomic.AddInt64(&s.requests, 1)
	defer func() {
		if rec := recover(); rec != nil {
			s.logf("panic serving %s %s: %v", r.Method, r.URL.Path, rec)
			writeErr(w, errf(500, "internal", "Something went wrong on the server (%v).", rec))
		}
	}()
	path := r.URL.Path
	isTest := strings.HasPrefix(path, "/_test/") || path == "/_test"
	if isTest && !s.cfg.TestAPI {
		writeErr(w, errf(404, "not_found", "The control API is turned off on this server (start devserver with --test-api)."))
		return
	}
	if path == "/v1/ws" {
		s.serveWS(w, r, start)
		return
	}
	entry := &reqEntry{Method: r.Method, Path: path, Query: r.URL.RawQuery, At: start, Headers: logHeaders(r)}
	sw := &statusWriter{ResponseWriter: w}
	c := &reqCtx{w: sw, r: r, s: s, entry: entry}
	c.startBodyDeadline(s.tunables().BodyReadTimeout)
	if !isTest {
		if f := s.takeHTTPFault(r.Method, path); f != nil {
			entry.Fault = f.ID
			if f.DelayMS > 0 {
				select {
				case <-time.After(time.Duration(f.DelayMS) * time.Millisecond):
				case <-r.Context().Done():
				case <-s.ctx.Done():
				}
			}
			if f.Action == "status" {
				s.finishEntry(c, sw, start, true)
				s.faultStatus(sw, f)
				s.finishEntry(c, sw, start, false)
				return
			}
			if f.Action == "lose_reply" {
				// The request takes effect, but its reply is replaced, as when a response is lost
				// on its way back: the client must find out what happened by asking again.
				c.w = &lostReplyWriter{header: http.Header{}}
				s.route(c)
				c.w = sw
				s.faultStatus(sw, f)
				s.finishEntry(c, sw, start, false)
				return
			}
		}
	}
	s.route(c)
	s.finishEntry(c, sw, start, false)
}

// logHeaders copies the request headers for the request log, with bearer tokens replaced by a
// fingerprint: the log is readable by anyone who reaches the control API, and a token there
// would be a working credential. Tests compare fingerprints ("Bearer sha256:" and the first 16
// hex digits of the token's SHA-256) to tell which token a request carried.
func logHeaders(r *http.Request) map[string]string {
	out := make(map[string]string, len(r.Header))
	for k, v := range r.Header {
		if k == "Authorization" {
			elided := make([]string, len(v))
			for i := range v {
				elided[i] = elideBearer(v[i])
			}
			v = elided
		}
		out[k] = strings.Join(v, ", ")
	}
	return out
}

// elideBearer turns "Bearer <token>" into "Bearer sha256:<16 hex digits>"; other schemes keep
// only their name, and a bare value none of it.
func elideBearer(h string) string {
	scheme, tok, found := strings.Cut(h, " ")
	switch {
	case !found:
		if h == "" {
			return h
		}
		return "…"
	case scheme == "Bearer" && tok != "":
		return "Bearer " + tokenFingerprint(tok)
	}
	return scheme + " …"
}

func tokenFingerprint(tok string) string {
	sum := sha256.Sum256([]byte(tok))
	return "sha256:" + hex.EncodeToString(sum[:8])
}

func (s *Server) faultStatus(w http.ResponseWriter, f *Fault) {
	status := f.Status
	if status == 0 {
		status = 500
	}
	if f.RawBody != nil {
		w.WriteHeader(status)
		w.Write([]byte(*f.RawBody))
		return
	}
	code, msg := f.Code, f.Message
	if code == "" {
		code = "injected"
	}
	if msg == "" {
		msg = fmt.Sprintf("fault %d: injected status %d", f.ID, status)
	}
	// A scripted message goes out exactly as the test wrote it.
	writeJSON(w, status, map[string]interface{}{"error": map[string]string{"code": code, "message": msg}})
}

func (s *Server) finishEntry(c *reqCtx, sw *statusWriter, start time.Time, onlyPrepare bool) {
	if onlyPrepare {
		return
	}
	e := c.entry
	e.Status = sw.status
	e.DurationMS = float64(time.Since(start).Microseconds()) / 1000
	if c.user != nil {
		e.UserID = c.user.ID
	}
	if c.body != nil {
		if json.Valid(c.body) && len(c.body) <= 64<<10 {
			e.Body = json.RawMessage(append([]byte(nil), c.body...))
		} else {
			e.BodyBytes = len(c.body)
		}
	}
	who := ""
	if e.UserID != "" {
		who = " user=" + e.UserID
	}
	s.logf("http %s %s status=%d ms=%.1f%s", e.Method, e.Path, e.Status, e.DurationMS, who)
	if !strings.HasPrefix(e.Path, "/_test") {
		s.appendReq(e)
	}
}

// readBody reads a JSON request body within the size limit.
func (c *reqCtx) readBody(limit int64) *apiErr {
	if c.r.Body == nil {
		c.body = []byte{}
		return nil
	}
	data, err := io.ReadAll(io.LimitReader(c.r.Body, limit+1))
	if err != nil {
		return readErr("the request body", err)
	}
	if int64(len(data)) > limit {
		return errf(413, "body_too_large", "The request is too large (more than %d bytes).", limit)
	}
	c.body = data
	return nil
}

// jsonBody reads and parses the body as a JSON object (Content-Type application/json required).
func (c *reqCtx) jsonBody() (*obj, *apiErr) {
	ct := c.r.Header.Get("Content-Type")
	if e := c.readBody(c.s.tunables().MaxJSONBody); e != nil {
		return nil, e
	}
	if !isJSONContentType(ct) {
		return nil, errf(415, "unsupported_media_type", "The request must be sent as application/json (got %q).", ct)
	}
	o, fe := parseObj(c.body, c.s.strict(), "body")
	if fe != nil {
		return nil, fromField(fe)
	}
	return o, nil
}

// isJSONContentType accepts exactly the media type application/json, with at most a UTF-8
// charset parameter ("application/jsonx" or "application/json; charset=latin1" are not JSON).
func isJSONContentType(ct string) bool {
	mt, params, err := mime.ParseMediaType(ct)
	if err != nil || mt != "application/json" {
		return false
	}
	for k, v := range params {
		if k != "charset" || !strings.EqualFold(v, "utf-8") {
			return false
		}
	}
	return true
}

// noBody refuses a body on operations that take none (the client sends neither body nor
// Content-Type there).
func (c *reqCtx) noBody() *apiErr {
	if e := c.readBody(c.s.tunables().MaxJSONBody); e != nil {
		return e
	}
	if len(bytes.TrimSpace(c.body)) > 0 && c.s.strict() {
		return errf(400, "unexpected_body", "%s %s takes no request body.", c.r.Method, c.r.URL.Path)
	}
	return nil
}

// strict reports whether ids must have their exact case and bodies no unknown keys or nulls.
func (s *Server) strict() bool { return atomic.LoadInt32(&s.strictFlag) == 1 }

func (s *Server) setStrict(on bool) {
	v := int32(0)
	if on {
		v = 1
	}
	atomic.StoreInt32(&s.strictFlag, v)
}

func (s *Server) tunables() Tunables {
	s.mu.Lock()
	defer s.mu.Unlock()
	return s.tun
}

// authenticate resolves the bearer token (Authorization: Bearer <token>).
func (s *Server) authenticate(r *http.Request) (*User, *Session, *apiErr) {
	h := r.Header.Get("Authorization")
	if h == "" {
		return nil, nil, errf(401, "unauthorized", "You're not signed in. Sign in and try again.")
	}
	if !strings.HasPrefix(h, "Bearer ") {
		return nil, nil, errf(401, "unauthorized", "You're not signed in (the Authorization header must be \"Bearer <token>\").")
	}
	tok := strings.TrimPrefix(h, "Bearer ")
	if tok == "" {
		return nil, nil, errf(401, "unauthorized", "You're not signed in. Sign in and try again.")
	}
	s.mu.Lock()
	defer s.mu.Unlock()
	sess := s.sessions[tok]
	if sess == nil {
		return nil, nil, errf(401, "invalid_token", "You've been signed out. Sign in again.")
	}
	if time.Now().After(sess.ExpiresAt) {
		return nil, nil, errf(401, "token_expired", "Your session has expired. Sign in again.")
	}
	u := s.users[sess.UserID]
	if u == nil {
		return nil, nil, errf(401, "invalid_token", "This account no longer exists.")
	}
	return u, sess, nil
}

func (s *Server) newSessionLocked(uid string, ttl time.Duration) *Session {
	now := time.Now()
	sess := &Session{Token: sessionToken(uid, newID(), now, now.Add(ttl)), UserID: uid, ExpiresAt: now.Add(ttl), CreatedAt: now}
	s.sessions[sess.Token] = sess
	return sess
}

// sessionToken is shaped like the back end's access tokens: a JWT whose claims name the user
// ("sub") and the session ("sid"), which the client reads for its spans. The server never trusts
// the claims: a token is valid only if it is in the session table, and its third segment is 32
// random bytes, so it stays unguessable.
func sessionToken(uid, sid string, issued, expires time.Time) string {
	header := base64.RawURLEncoding.EncodeToString([]byte(`{"alg":"HS256","typ":"JWT"}`))
	claims, _ := json.Marshal(map[string]any{"sub": uid, "sid": sid, "iat": issued.Unix(), "exp": expires.Unix()})
	return header + "." + base64.RawURLEncoding.EncodeToString(claims) + "." + randomToken(32)
}

func (s *Server) newUserLocked(kind, name, phone string) *User {
	u := &User{ID: newID(), Kind: kind, DisplayName: name, Phone: phone, PhoneVerified: phone != "", CreatedAt: time.Now()}
	s.users[u.ID] = u
	if phone != "" {
		s.phoneOwners[phone] = u
	}
	return u
}

// ---- background sweeper: participants without heartbeat or bound socket ----------------------

func (s *Server) sweepLoop() {
	defer s.wg.Done()
	t := time.NewTicker(250 * time.Millisecond)
	defer t.Stop()
	for {
		select {
		case <-s.ctx.Done():
			return
		case now := <-t.C:
			s.mu.Lock()
			s.sweepLocked(now)
			s.mu.Unlock()
		}
	}
}

func (s *Server) sweepLocked(now time.Time) {
	timeout := s.tun.ParticipantTimeout
	for _, p := range s.parties {
		if p.Live == nil {
			continue
		}
		var gone []string
		for _, x := range p.Live.Participants {
			u := s.users[x.UserID]
			if u != nil && u.Kind == "bot" {
				continue
			}
			if s.socketHoldsLocked(p.ID, x.UserID) {
				x.LastSeen = now
				continue
			}
			if now.Sub(x.LastSeen) > timeout {
				gone = append(gone, x.UserID)
			}
		}
		for _, uid := range gone {
			s.logf("party %s: participant %s timed out (no heartbeat or bound socket for %s)", p.ID, uid, timeout)
			s.removeParticipantLocked(p, uid, now)
			s.pushPartyStateLocked(p, nil)
		}
	}
}
