package server

import (
	"bytes"
	"encoding/json"
	"fmt"
	"net/http"
	"sync"
	"time"

	"github.com/gorilla/websocket"
)

const protocolVersion = 3

type outMsg struct {
	data        []byte
	kind        string
	seq         uint64
	re          *uint64
	closeCode   int
	closeReason string
}

// wsConn is one signaling socket. Its state is guarded by mu; frames go out through out, in
// order, written by one writer goroutine.
type wsConn struct {
	s      *Server
	id     int64
	userID string
	ws     *websocket.Conn
	entry  *connEntry

	mu            sync.Mutex
	seq           uint64
	lastClientSeq uint64
	bound         map[string]bool
	hello         bool
	closing       bool
	withholdPongs int  // pongs still to withhold; -1 = all
	deferring     bool // while a request runs, pushes to this socket wait for its reply
	deferred      []deferredPush

	// Frames waiting for the writer, guarded by mu. The queue grows only while the client lags
	// (an idle socket holds nothing) and is capped at maxQueue frames and maxQueueBytes bytes,
	// counting the frames the writer has taken and not yet written.
	queue         []outMsg
	queuedBytes   int64
	maxQueue      int
	maxQueueBytes int64
	overflowed    bool
	wake          chan struct{} // one pending wake-up for the writer
	done          chan struct{}
}

type envelope struct {
	V       int         `json:"v"`
	Seq     uint64      `json:"seq"`
	Kind    string      `json:"kind"`
	Re      *uint64     `json:"re,omitempty"`
	Payload interface{} `json:"payload,omitempty"`
}

// Sockets mostly sit idle: the read buffer is the HTTP server's own (4 KiB) and a write buffer
// is borrowed from the pool only while a frame is written.
var upgrader = websocket.Upgrader{
	WriteBufferSize: 4 << 10,
	WriteBufferPool: &sync.Pool{},
	CheckOrigin:     func(*http.Request) bool { return true },
}

func (c *wsConn) isBound(pid string) bool {
	c.mu.Lock()
	defer c.mu.Unlock()
	return c.bound[pid]
}

func (c *wsConn) bind(pid string) {
	c.mu.Lock()
	c.bound[pid] = true
	c.mu.Unlock()
}

func (c *wsConn) unbind(pid string) {
	c.mu.Lock()
	delete(c.bound, pid)
	c.mu.Unlock()
}

func (c *wsConn) helloSent() bool {
	c.mu.Lock()
	defer c.mu.Unlock()
	return c.hello
}

type deferredPush struct {
	kind    string
	payload interface{}
}

// push sends an unsolicited envelope (safe with s.mu held: it never blocks). Pushes caused by
// this socket's own request go out after that request's reply.
func (c *wsConn) push(kind string, payload interface{}) {
	c.mu.Lock()
	if c.deferring {
		c.deferred = append(c.deferred, deferredPush{kind, payload})
		c.mu.Unlock()
		return
	}
	c.mu.Unlock()
	c.send(kind, nil, payload)
}

func (c *wsConn) beginDefer() {
	c.mu.Lock()
	c.deferring = true
	c.mu.Unlock()
}

// flushDeferred sends the pushes held back during a request.
func (c *wsConn) flushDeferred() {
	c.mu.Lock()
	d := c.deferred
	c.deferred = nil
	c.deferring = false
	c.mu.Unlock()
	for _, p := range d {
		c.send(p.kind, nil, p.payload)
	}
}

func (c *wsConn) send(kind string, re *uint64, payload interface{}) {
	c.sendEnvelope(protocolVersion, kind, re, payload)
}

func (c *wsConn) sendEnvelope(v int, kind string, re *uint64, payload interface{}) {
	c.mu.Lock()
	defer c.mu.Unlock()
	if c.closing {
		return
	}
	c.seq++
	env := envelope{V: v, Seq: c.seq, Kind: kind, Re: re, Payload: payload}
	c.enqueueLocked(outMsg{data: marshal(env), kind: kind, seq: c.seq, re: re})
}

// sendRaw sends a text frame exactly as given (fault scripting).
func (c *wsConn) sendRaw(text string) {
	c.mu.Lock()
	defer c.mu.Unlock()
	if c.closing {
		return
	}
	c.enqueueLocked(outMsg{data: []byte(text), kind: "(raw)"})
}

func (c *wsConn) enqueueLocked(m outMsg) {
	// A frame larger than the byte bound still goes out alone: only a backlog means the client lags.
	if len(c.queue) >= c.maxQueue || c.queuedBytes > 0 && c.queuedBytes+int64(len(m.data)) > c.maxQueueBytes {
		// The client does not read fast enough: close rather than drop silently, and let go of
		// what waits for it at once (the writer drops what it holds too).
		c.s.logf("ws conn=%d user=%s send queue overflow (%d frames, %d bytes); closing with 1008", c.id, c.userID, len(c.queue), c.queuedBytes)
		c.closing, c.overflowed = true, true
		c.queue, c.queuedBytes = nil, 0
		go c.forceClose(1008, "send queue overflow")
		return
	}
	c.queuedBytes += int64(len(m.data))
	c.queue = append(c.queue, m)
	select {
	case c.wake <- struct{}{}:
	default:
	}
}

// closeWith queues a close frame after everything already queued.
func (c *wsConn) closeWith(code int, reason string) {
	c.mu.Lock()
	defer c.mu.Unlock()
	if c.closing {
		return
	}
	c.queue = append(c.queue, outMsg{closeCode: code, closeReason: reason})
	c.closing = true
	select {
	case c.wake <- struct{}{}:
	default:
	}
}

// takeQueued hands the writer everything queued so far; the queue's memory goes with it.
func (c *wsConn) takeQueued() []outMsg {
	c.mu.Lock()
	defer c.mu.Unlock()
	q := c.queue
	c.queue = nil
	return q
}

// written counts n bytes as gone from the queue; it reports false once the queue overflowed.
func (c *wsConn) written(n int) bool {
	c.mu.Lock()
	defer c.mu.Unlock()
	if c.overflowed {
		return false
	}
	c.queuedBytes -= int64(n)
	return true
}

// forceClose ends a socket whose client does not keep up: the close frame gets a moment to fit in
// what the client has not read, and the client 2 s to answer it.
func (c *wsConn) forceClose(code int, reason string) {
	c.recordCloseSent(code, reason)
	if err := c.ws.WriteControl(websocket.CloseMessage, websocket.FormatCloseMessage(code, reason), time.Now().Add(250*time.Millisecond)); err != nil {
		c.ws.Close() // not even the close frame fits: the client reads nothing
		return
	}
	c.awaitClose()
}

// awaitClose gives the client 2 s to answer a close frame, then cuts the connection.
func (c *wsConn) awaitClose() {
	t := time.NewTimer(2 * time.Second)
	defer t.Stop()
	select {
	case <-c.done:
	case <-t.C:
		c.ws.Close()
	}
}

func (c *wsConn) recordCloseSent(code int, reason string) {
	c.s.logMu.Lock()
	if c.entry.CloseCodeSent == nil {
		cc := code
		c.entry.CloseCodeSent = &cc
		c.entry.CloseReasonSent = reason
	}
	c.s.logMu.Unlock()
}

func (c *wsConn) writer() {
	defer c.s.wg.Done()
	for {
		select {
		case <-c.done:
			return
		case <-c.wake:
		}
		for _, m := range c.takeQueued() {
			if m.closeCode != 0 {
				c.recordCloseSent(m.closeCode, m.closeReason)
				c.s.logf("ws conn=%d user=%s close code=%d", c.id, c.userID, m.closeCode)
				c.ws.WriteControl(websocket.CloseMessage, websocket.FormatCloseMessage(m.closeCode, m.closeReason), time.Now().Add(time.Second))
				c.awaitClose()
				return
			}
			if !c.written(0) {
				return // overflowed: forceClose ends the socket
			}
			c.ws.SetWriteDeadline(time.Now().Add(10 * time.Second))
			if err := c.ws.WriteMessage(websocket.TextMessage, m.data); err != nil {
				// The client is gone or going (it may have closed while this frame was on its way, as it does for
				// one over its bound). What it sent first, its close frame with the code the log records, is still
				// read: the reader ends at the connection's error, or at this deadline.
				c.ws.SetReadDeadline(time.Now().Add(time.Second))
				return
			}
			c.written(len(m.data))
			c.s.logFrame(c, "out", m.kind, m.seq, m.re, m.data)
		}
	}
}

// serveWS authenticates the upgrade, runs the handshake and reads frames until the socket ends.
func (s *Server) serveWS(w http.ResponseWriter, r *http.Request, start time.Time) {
	entry := &reqEntry{Method: r.Method, Path: r.URL.Path, Query: r.URL.RawQuery, At: start, Headers: logHeaders(r)}
	record := func(status int, uid string) {
		entry.Status = status
		entry.UserID = uid
		entry.DurationMS = float64(time.Since(start).Microseconds()) / 1000
		s.logf("http %s %s status=%d ms=%.1f user=%s", r.Method, r.URL.Path, status, entry.DurationMS, uid)
		s.appendReq(entry)
	}
	if f := s.takeHTTPFault(r.Method, r.URL.Path); f != nil && f.Action == "status" {
		entry.Fault = f.ID
		s.faultStatus(w, f)
		record(f.Status, "")
		return
	}
	u, _, e := s.authenticate(r)
	if e != nil {
		writeErr(w, e)
		record(e.Status, "")
		return
	}
	if !websocket.IsWebSocketUpgrade(r) {
		writeErr(w, errf(400, "not_websocket", "GET /v1/ws needs a WebSocket upgrade."))
		record(400, u.ID)
		return
	}
	// Sockets per user are capped; a slot is held from here until the socket is registered.
	s.mu.Lock()
	tun := s.tun
	if len(s.userConns[u.ID])+s.upgrading[u.ID] >= tun.MaxSocketsPerUser {
		s.mu.Unlock()
		writeErr(w, errf(429, "too_many_sockets", "Too many connections from your account (at most %d). Close Hovella elsewhere and try again.", tun.MaxSocketsPerUser))
		record(429, u.ID)
		return
	}
	s.upgrading[u.ID]++
	s.mu.Unlock()
	release := func() {
		if s.upgrading[u.ID]--; s.upgrading[u.ID] <= 0 {
			delete(s.upgrading, u.ID)
		}
	}
	ws, err := upgrader.Upgrade(w, r, nil)
	if err != nil {
		s.mu.Lock()
		release()
		s.mu.Unlock()
		record(400, u.ID)
		return
	}
	record(101, u.ID)
	ws.SetReadLimit(tun.MaxFrameBytes)
	c := &wsConn{s: s, userID: u.ID, ws: ws, bound: map[string]bool{}, maxQueue: tun.SendQueue, maxQueueBytes: tun.SendQueueBytes, wake: make(chan struct{}, 1), done: make(chan struct{})}
	s.mu.Lock()
	release()
	if s.ctx.Err() != nil {
		s.mu.Unlock()
		ws.Close()
		return
	}
	s.nextConnID++
	c.id = s.nextConnID
	s.conns[c.id] = c
	if s.userConns[c.userID] == nil {
		s.userConns[c.userID] = map[int64]*wsConn{}
	}
	s.userConns[c.userID][c.id] = c
	s.mu.Unlock()
	c.entry = &connEntry{ID: c.id, UserID: u.ID, OpenedAt: time.Now()}
	s.logMu.Lock()
	if s.cfg.TestAPI {
		// Only the control API reads the socket log: without it, nothing of a closed socket stays.
		s.connLog = append(s.connLog, c.entry)
	}
	if len(s.connLog) > maxConnLog {
		// Sockets still open keep their entries; of the closed ones the newest stay.
		kept := make([]*connEntry, 0, maxConnLog/2)
		for i, e := range s.connLog {
			if e.ClosedAt == nil || i >= len(s.connLog)-maxConnLog/2 {
				kept = append(kept, e)
			}
		}
		s.connLog = kept
	}
	s.logMu.Unlock()
	s.logf("ws conn=%d user=%s opened", c.id, u.ID)

	s.wg.Add(1)
	go c.writer()
	s.handshake(c)
	c.readLoop()

	// The socket is over.
	close(c.done)
	ws.Close()
	s.mu.Lock()
	delete(s.conns, c.id)
	delete(s.userConns[c.userID], c.id)
	if len(s.userConns[c.userID]) == 0 {
		delete(s.userConns, c.userID)
	}
	now := time.Now()
	c.mu.Lock()
	var boundIDs []string
	for pid := range c.bound {
		boundIDs = append(boundIDs, pid)
	}
	c.mu.Unlock()
	for _, pid := range boundIDs {
		if p := s.parties[pid]; p != nil {
			if x := p.participant(c.userID); x != nil {
				x.LastSeen = now // the REST heartbeat or a new socket must take over
			}
			s.missed[c.userID+"/"+pid] = p.ChatRevision
		}
	}
	s.mu.Unlock()
	s.logMu.Lock()
	t := now
	c.entry.ClosedAt = &t
	s.logMu.Unlock()
	s.media.connClosed(c)
	s.logf("ws conn=%d user=%s closed", c.id, c.userID)
}

func (s *Server) handshake(c *wsConn) {
	faults := s.takeConnectFaults(c.userID)
	var delay time.Duration
	omit, version, first := false, protocolVersion, ""
	for _, f := range faults {
		s.logMu.Lock()
		c.entry.Faults = append(c.entry.Faults, f.ID)
		s.logMu.Unlock()
		switch f.Action {
		case "delay_hello":
			delay = time.Duration(f.DelayMS) * time.Millisecond
		case "omit_hello":
			omit = true
		case "bad_version":
			version = f.V
			if version == 0 {
				version = 4
			}
		case "non_hello_first":
			first = f.ReplyKind
			if first == "" {
				first = "pong"
			}
		case "withhold_pongs":
			c.mu.Lock()
			c.withholdPongs = -1
			if f.Count > 0 {
				c.withholdPongs = f.Count
			}
			c.mu.Unlock()
		case "close":
			code := f.CloseCode
			if code == 0 {
				code = 1011
			}
			s.after(time.Duration(f.DelayMS)*time.Millisecond, func() { c.closeWith(code, f.Message) })
		}
	}
	sendHello := func() {
		if first != "" {
			c.send(first, nil, map[string]interface{}{"server_now_ms": nowMS(time.Now())})
		}
		if omit {
			return
		}
		c.sendEnvelope(version, "hello", nil, map[string]interface{}{"server_now_ms": nowMS(time.Now()), "connection_id": c.id,
			"user_id": c.userID, "protocol_version": protocolVersion, "heartbeat_interval_ms": 20000})
		c.mu.Lock()
		c.hello = true
		c.mu.Unlock()
	}
	if delay > 0 {
		s.after(delay, sendHello)
	} else {
		sendHello()
	}
}

// after runs fn after d unless the server stops first.
func (s *Server) after(d time.Duration, fn func()) {
	if d <= 0 {
		fn()
		return
	}
	s.wg.Add(1)
	go func() {
		defer s.wg.Done()
		t := time.NewTimer(d)
		defer t.Stop()
		select {
		case <-t.C:
			fn()
		case <-s.ctx.Done():
		}
	}()
}

func (c *wsConn) readLoop() {
	for {
		mt, data, err := c.ws.ReadMessage()
		if err != nil {
			code := 1006
			reason := err.Error()
			if ce, ok := err.(*websocket.CloseError); ok {
				code, reason = ce.Code, ce.Text
			} else if err == websocket.ErrReadLimit {
				code, reason = 1009, "frame too large"
				c.recordCloseSent(1009, "frame too large")
			}
			c.s.logMu.Lock()
			if c.entry.CloseCodeReceived == nil {
				cc := code
				c.entry.CloseCodeReceived = &cc
				c.entry.CloseReasonReceived = reason
			}
			c.s.logMu.Unlock()
			c.s.logf("ws conn=%d user=%s read ended: code=%d %s", c.id, c.userID, code, reason)
			return
		}
		c.handleFrame(mt, data)
	}
}

// inEnvelope is a client frame as read (each key kept raw for strict checks).
type inEnvelope struct {
	seq     uint64
	kind    string
	payload json.RawMessage
}

func (c *wsConn) replyError(re *uint64, format string, args ...interface{}) {
	c.send("error", re, map[string]string{"message": fmt.Sprintf(format, args...)})
}

func (c *wsConn) handleFrame(mt int, data []byte) {
	s := c.s
	if mt != websocket.TextMessage {
		s.logFrame(c, "in", "(binary)", 0, nil, data)
		c.replyError(nil, "binary frames are not accepted; send one JSON envelope per text frame")
		return
	}
	env, re, msg := parseEnvelope(data, s.strict())
	kind := env.kind
	if kind == "" {
		kind = "(invalid)"
	}
	s.logFrame(c, "in", kind, env.seq, nil, data)
	if msg != "" {
		c.replyError(re, "%s", msg)
		return
	}
	c.mu.Lock()
	if s.strict() && env.seq <= c.lastClientSeq {
		last := c.lastClientSeq
		c.mu.Unlock()
		c.replyError(re, "seq %d does not increase (last seq on this socket was %d)", env.seq, last)
		return
	}
	c.lastClientSeq = env.seq
	c.mu.Unlock()

	f := s.takeRequestFault(c.userID, env.kind)
	if f != nil {
		switch f.Action {
		case "error":
			m := f.Message
			if m == "" {
				m = fmt.Sprintf("injected error (fault %d)", f.ID)
			}
			c.replyError(re, "%s", m)
			return
		case "wrong_kind":
			rk := f.ReplyKind
			if rk == "" {
				rk = "hello"
			}
			var pl interface{} = map[string]interface{}{}
			if f.Payload != nil {
				pl = f.Payload
			}
			c.send(rk, re, pl)
			return
		case "envelope":
			var e map[string]interface{}
			json.Unmarshal(f.Envelope, &e)
			if e == nil {
				e = map[string]interface{}{}
			}
			if _, ok := e["re"]; !ok {
				e["re"] = env.seq
			}
			if _, ok := e["v"]; !ok {
				e["v"] = protocolVersion
			}
			if _, ok := e["seq"]; !ok {
				c.mu.Lock()
				c.seq++
				e["seq"] = c.seq
				c.mu.Unlock()
			}
			c.sendRaw(string(marshal(e)))
			return
		case "raw":
			c.sendRaw(f.Text)
			return
		case "close":
			code := f.CloseCode
			if code == 0 {
				code = 1011
			}
			c.closeWith(code, f.Message)
			return
		}
	}
	c.beginDefer()
	rkind, payload, errMsg := c.dispatch(env)
	if rkind == "" && errMsg == "" {
		c.flushDeferred()
		return // one-way
	}
	if env.kind == "ping" && errMsg == "" {
		c.mu.Lock()
		withhold := c.withholdPongs != 0
		if c.withholdPongs > 0 {
			c.withholdPongs--
		}
		c.mu.Unlock()
		if withhold {
			s.logf("ws conn=%d withholding pong for seq %d", c.id, env.seq)
			c.flushDeferred()
			return
		}
	}
	reply := func() {
		defer c.flushDeferred()
		if errMsg != "" {
			c.replyError(re, "%s", errMsg)
			return
		}
		if pl, ok := payload.(map[string]interface{}); ok && env.kind == "ping" && rkind == "pong" {
			// The clock fields are taken when the pong is written (after any scripted delay).
			n := nowMS(time.Now())
			pl["server_sent_at_ms"] = n
			pl["server_now_ms"] = n
		}
		c.send(rkind, re, payload)
	}
	if f != nil && f.Action == "drop" {
		s.logf("ws conn=%d dropping reply to %s seq %d (fault %d)", c.id, env.kind, env.seq, f.ID)
		c.flushDeferred()
		return
	}
	if f != nil && f.Action == "delay" {
		c.flushDeferred() // events are not late, only the reply
		s.after(time.Duration(f.DelayMS)*time.Millisecond, reply)
		return
	}
	reply()
}

// parseEnvelope reads {v, seq, kind, re?, payload?}. It returns the envelope, the re to answer
// with (the seq when it could be read), and an error message for the "error" reply.
func parseEnvelope(data []byte, strict bool) (inEnvelope, *uint64, string) {
	var env inEnvelope
	o, fe := parseObj(data, strict, "envelope")
	if fe != nil {
		return env, nil, "malformed envelope: " + fe.Message
	}
	seq, hasSeq := o.integer("seq", true)
	var re *uint64
	if hasSeq && seq >= 0 {
		u := uint64(seq)
		re = &u
		env.seq = u
	} else if hasSeq {
		o.fail("envelope key \"seq\" must be an unsigned integer")
	}
	v, hasV := o.integer("v", true)
	kind, _ := o.str("kind", true)
	env.kind = kind
	if raw, ok := o.raw("re", false); ok {
		_ = raw
		if strict {
			o.fail("clients must not set \"re\" (it is the server's reply reference)")
		}
	}
	if raw, ok := o.raw("payload", false); ok {
		env.payload = raw
	}
	if fe := o.done(); fe != nil {
		return env, re, "malformed envelope: " + fe.Message
	}
	if hasV && v != protocolVersion {
		return env, re, fmt.Sprintf("unsupported protocol version %d; this server speaks v=%d", v, protocolVersion)
	}
	return env, re, ""
}

// dispatch runs one client request; it returns the reply kind and payload, or an error text.
func (c *wsConn) dispatch(env inEnvelope) (string, interface{}, string) {
	s := c.s
	switch env.kind {
	case "ping":
		received := nowMS(time.Now())
		o, fe := objFromRaw(env.payload, s.strict())
		if fe != nil {
			return "", nil, "ping: " + fe.Message
		}
		o.number("t", true)
		if fe := o.done(); fe != nil {
			return "", nil, "ping: " + fe.Message
		}
		return "pong", map[string]interface{}{"server_received_at_ms": received}, ""
	case "join", "leave", "abandon":
		return c.partyRequest(env)
	case "ring_member":
		return c.ringMember(env)
	case "ring_decline":
		return c.ringDecline(env)
	case "chat_send":
		return c.chatSend(env)
	case "chat_clear":
		return c.chatClear(env)
	}
	if _, ok := featureRequests[env.kind]; ok {
		return c.featureRequest(env)
	}
	return "", nil, fmt.Sprintf("unknown kind %q", env.kind)
}

// party resolves a party the user is a member of.
func (c *wsConn) party(pid string) (*Party, string) {
	p := c.s.parties[pid]
	if p == nil || !p.isMember(c.userID) {
		return nil, "That hang doesn't exist, or you're not in it (no party " + pid + " among your parties)."
	}
	return p, ""
}

func (c *wsConn) partyRequest(env inEnvelope) (string, interface{}, string) {
	s := c.s
	o, fe := objFromRaw(env.payload, s.strict())
	if fe != nil {
		return "", nil, env.kind + ": " + fe.Message
	}
	pid, _ := o.id("party_id", true, caseLower)
	var sid, aid string
	ringJoin := false
	if env.kind == "join" {
		_, hasS := o.m["session_id"]
		_, hasA := o.m["attempt_id"]
		if hasS || hasA {
			ringJoin = true
			sid, _ = o.id("session_id", true, caseLower)
			aid, _ = o.id("attempt_id", true, caseUpper)
		}
	}
	if fe := o.done(); fe != nil {
		return "", nil, env.kind + ": " + fe.Message
	}
	s.mu.Lock()
	defer s.mu.Unlock()
	p, msg := c.party(pid)
	if msg != "" {
		return "", nil, msg
	}
	now := time.Now()
	switch env.kind {
	case "join":
		if ringJoin {
			r := p.ringFor(aid)
			if p.Live == nil || p.Live.ID != sid || r == nil || r.CalleeID != c.userID || r.State != "ringing" {
				return "", nil, "That ring is over (stale ring session or attempt)."
			}
		}
		// The joining socket hears the ring changes of its join too (its answered ring above all):
		// its reply is the party state, which carries no ring.
		s.seatLocked(p, c.userID, now, nil)
		c.bind(p.ID)
		s.pushMusicStateLocked(p, c)
		key := c.userID + "/" + p.ID
		if rev, ok := s.missed[key]; ok {
			delete(s.missed, key)
			if rev != p.ChatRevision {
				// A previous socket of this user was bound here and chat moved on since it closed.
				c.push("chat_resync_required", map[string]interface{}{"party_id": p.ID, "revision": p.ChatRevision})
			}
		}
		s.pushGameToJoinerLocked(p, c)
	case "leave", "abandon":
		s.removeParticipantLocked(p, c.userID, now)
		c.unbind(p.ID)
	}
	s.pushPartyStateLocked(p, c)
	return "party_state", map[string]interface{}{"party": s.partyDTO(p)}, ""
}

func (c *wsConn) ringMember(env inEnvelope) (string, interface{}, string) {
	s := c.s
	o, fe := objFromRaw(env.payload, s.strict())
	if fe != nil {
		return "", nil, "ring_member: " + fe.Message
	}
	pid, _ := o.id("party_id", true, caseLower)
	sid, _ := o.id("session_id", true, caseLower)
	uid, _ := o.id("user_id", true, caseLower)
	if fe := o.done(); fe != nil {
		return "", nil, "ring_member: " + fe.Message
	}
	s.mu.Lock()
	defer s.mu.Unlock()
	p, msg := c.party(pid)
	if msg != "" {
		return "", nil, msg
	}
	if p.Live == nil || p.Live.ID != sid {
		return "", nil, "That hang is over (stale ring session or attempt: session " + sid + " is not live)."
	}
	if p.participant(c.userID) == nil {
		return "", nil, "only a participant of the live session can ring members"
	}
	if !p.isMember(uid) {
		return "", nil, "user " + uid + " is not a member of this party"
	}
	if p.participant(uid) != nil {
		return "", nil, "user " + uid + " is already in the session"
	}
	now := time.Now()
	s.startRingLocked(p, c.userID, uid, now)
	s.pushRingStateLocked(p, c)
	return "ring_state", s.ringStateDTO(p, c.userID, now), ""
}

func (c *wsConn) ringDecline(env inEnvelope) (string, interface{}, string) {
	s := c.s
	o, fe := objFromRaw(env.payload, s.strict())
	if fe != nil {
		return "", nil, "ring_decline: " + fe.Message
	}
	pid, _ := o.id("party_id", true, caseLower)
	sid, _ := o.id("session_id", true, caseLower)
	aid, _ := o.id("attempt_id", true, caseUpper)
	if fe := o.done(); fe != nil {
		return "", nil, "ring_decline: " + fe.Message
	}
	s.mu.Lock()
	defer s.mu.Unlock()
	p, msg := c.party(pid)
	if msg != "" {
		return "", nil, msg
	}
	r := p.ringFor(aid)
	if p.Live == nil || p.Live.ID != sid || r == nil || r.CalleeID != c.userID || r.State != "ringing" {
		return "", nil, "That ring is over (stale ring session or attempt)."
	}
	now := time.Now()
	s.endRingLocked(p, r, "declined", now, c)
	s.pushRingStateLocked(p, nil)
	return "ring_cancel", ringCancelDTO{PartyID: p.ID, SessionID: r.SessionID, AttemptID: r.AttemptID, Reason: "declined"}, ""
}

func (c *wsConn) chatSend(env inEnvelope) (string, interface{}, string) {
	s := c.s
	o, fe := objFromRaw(env.payload, s.strict())
	if fe != nil {
		return "", nil, "chat_send: " + fe.Message
	}
	pid, _ := o.id("party_id", true, caseLower)
	op, _ := o.id("operation_id", true, caseLower)
	body, _ := o.str("body", true)
	kind, _ := o.str("kind", true)
	aid, _ := o.id("asset_id", false, caseLower)
	if fe := o.done(); fe != nil {
		return "", nil, "chat_send: " + fe.Message
	}
	s.mu.Lock()
	defer s.mu.Unlock()
	p, msg := c.party(pid)
	if msg != "" {
		return "", nil, msg
	}
	u := s.users[c.userID]
	m, created, msg := s.chatSendLocked(p, u, op, body, kind, aid, time.Now())
	if msg != "" {
		return "", nil, msg
	}
	dto := map[string]interface{}{"message": s.chatMessageDTO(m)}
	if created {
		s.pushToMembersLocked(p, c, "chat_message", dto)
	}
	return "chat_message", dto, ""
}

func (c *wsConn) chatClear(env inEnvelope) (string, interface{}, string) {
	s := c.s
	o, fe := objFromRaw(env.payload, s.strict())
	if fe != nil {
		return "", nil, "chat_clear: " + fe.Message
	}
	pid, _ := o.id("party_id", true, caseLower)
	op, _ := o.id("operation_id", true, caseLower)
	if fe := o.done(); fe != nil {
		return "", nil, "chat_clear: " + fe.Message
	}
	s.mu.Lock()
	defer s.mu.Unlock()
	p, msg := c.party(pid)
	if msg != "" {
		return "", nil, msg
	}
	cl, created := s.chatClearLocked(p, s.users[c.userID], op, time.Now())
	dto := clearedDTO(cl)
	if created {
		s.pushToMembersLocked(p, c, "chat_cleared", dto)
	}
	return "chat_cleared", dto, ""
}

var _ = bytes.TrimSpace
