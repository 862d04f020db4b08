package server

import (
	"encoding/json"
	"fmt"
	"net/url"
	"sort"
	"strconv"
	"strings"
	"time"
)

// ---- logs ---------------------------------------------------------------------------------

type reqEntry struct {
	Seq        int64             `json:"seq"`
	At         time.Time         `json:"-"`
	AtText     string            `json:"at"`
	TMS        float64           `json:"t_ms"`
	Method     string            `json:"method"`
	Path       string            `json:"path"`
	Query      string            `json:"query"`
	Headers    map[string]string `json:"headers"`
	Body       json.RawMessage   `json:"body,omitempty"`
	BodyBytes  int               `json:"body_bytes,omitempty"`
	Status     int               `json:"status"`
	DurationMS float64           `json:"duration_ms"`
	UserID     string            `json:"user_id,omitempty"`
	Fault      int64             `json:"fault,omitempty"`
}

type frameEntry struct {
	Seq    int64           `json:"seq"`
	AtText string          `json:"at"`
	TMS    float64         `json:"t_ms"`
	Conn   int64           `json:"conn"`
	UserID string          `json:"user_id"`
	Dir    string          `json:"dir"` // "in" (client to server) or "out"
	Kind   string          `json:"kind"`
	EnvSeq uint64          `json:"env_seq"`
	Re     *uint64         `json:"re,omitempty"`
	JSON   json.RawMessage `json:"json,omitempty"`
	Text   string          `json:"text,omitempty"`
}

type connEntry struct {
	ID                  int64      `json:"id"`
	UserID              string     `json:"user_id"`
	OpenedAt            time.Time  `json:"opened_at"`
	ClosedAt            *time.Time `json:"closed_at,omitempty"`
	CloseCodeReceived   *int       `json:"close_code_received,omitempty"`
	CloseReasonReceived string     `json:"close_reason_received,omitempty"`
	CloseCodeSent       *int       `json:"close_code_sent,omitempty"`
	CloseReasonSent     string     `json:"close_reason_sent,omitempty"`
	Faults              []int64    `json:"faults,omitempty"`
}

func (s *Server) tms(t time.Time) float64 { return float64(t.Sub(s.started).Microseconds()) / 1000 }

func (s *Server) appendReq(e *reqEntry) {
	if !s.cfg.TestAPI {
		return
	}
	s.logMu.Lock()
	defer s.logMu.Unlock()
	s.logSeq++
	e.Seq = s.logSeq
	e.AtText = e.At.UTC().Format(time.RFC3339Nano)
	e.TMS = s.tms(e.At)
	s.reqLog = append(s.reqLog, e)
	s.reqLogBytes += e.size()
	s.reqLog = trimLog(s.reqLog, &s.reqLogBytes, 20000, s.logLimit())
}

// trimLog keeps a log within maxEntries and limit bytes: past either it drops the oldest entries
// down to three quarters of both, into a fresh array so that the dropped ones are freed.
func trimLog[E interface{ size() int64 }](l []E, bytes *int64, maxEntries int, limit int64) []E {
	if len(l) <= maxEntries && *bytes <= limit {
		return l
	}
	drop := 0
	for drop < len(l) && (len(l)-drop > maxEntries*3/4 || *bytes > limit*3/4) {
		*bytes -= l[drop].size()
		drop++
	}
	return append([]E(nil), l[drop:]...)
}

// Every run writes the logs for as long as it lasts (a soak of hundreds of calls sends a few
// descriptions of several KiB each per call), so they are bounded in bytes as well as in count.
const defaultLogBytes = 16 << 20

// maxConnLog bounds the socket log; the closed sockets' oldest entries go first.
const maxConnLog = 10000

func (s *Server) logLimit() int64 {
	if s.logBytesLimit > 0 {
		return s.logBytesLimit
	}
	return defaultLogBytes
}

// size estimates what an entry holds in memory.
func (e *reqEntry) size() int64 {
	n := 256 + len(e.Body) + len(e.Path) + len(e.Query) + len(e.AtText)
	for k, v := range e.Headers {
		n += len(k) + len(v) + 32
	}
	return int64(n)
}

func (e *frameEntry) size() int64 {
	return int64(192 + len(e.JSON) + len(e.Text) + len(e.Kind) + len(e.UserID) + len(e.AtText))
}

func (s *Server) logFrame(c *wsConn, dir, kind string, envSeq uint64, re *uint64, data []byte) {
	if dir == "in" {
		s.logf("ws conn=%d user=%s in %s seq=%d", c.id, c.userID, kind, envSeq)
	} else {
		rs := ""
		if re != nil {
			rs = fmt.Sprintf(" re=%d", *re)
		}
		s.logf("ws conn=%d user=%s out %s seq=%d%s", c.id, c.userID, kind, envSeq, rs)
	}
	if !s.cfg.TestAPI {
		return
	}
	now := time.Now()
	e := &frameEntry{AtText: now.UTC().Format(time.RFC3339Nano), TMS: s.tms(now), Conn: c.id, UserID: c.userID, Dir: dir, Kind: kind, EnvSeq: envSeq, Re: re}
	if len(data) <= 64<<10 && json.Valid(data) {
		e.JSON = json.RawMessage(append([]byte(nil), data...))
	} else {
		// Only the head is copied: a slice of the whole frame's text would keep all of it alive
		// while the log counts the head alone.
		head := data
		if len(head) > 4096 {
			head = head[:4096]
		}
		e.Text = string(head)
	}
	s.logMu.Lock()
	defer s.logMu.Unlock()
	s.logSeq++
	e.Seq = s.logSeq
	s.frameLog = append(s.frameLog, e)
	s.frameLogBytes += e.size()
	s.frameLog = trimLog(s.frameLog, &s.frameLogBytes, 100000, s.logLimit())
}

// ---- faults -------------------------------------------------------------------------------

// Fault is one scripted misbehaviour; see README.md for every scope and action.
type Fault struct {
	ID        int64           `json:"id"`
	Scope     string          `json:"scope"`
	Action    string          `json:"action"`
	UserID    string          `json:"user_id,omitempty"`
	Kind      string          `json:"kind,omitempty"`
	Method    string          `json:"method,omitempty"`
	Path      string          `json:"path,omitempty"`
	AssetID   string          `json:"asset_id,omitempty"`
	Part      int64           `json:"part,omitempty"`
	Times     int             `json:"times"`
	Used      int             `json:"used"`
	DelayMS   int             `json:"delay_ms,omitempty"`
	Status    int             `json:"status,omitempty"`
	Code      string          `json:"code,omitempty"`
	Message   string          `json:"message,omitempty"`
	RawBody   *string         `json:"raw_body,omitempty"`
	ReplyKind string          `json:"reply_kind,omitempty"`
	Payload   json.RawMessage `json:"payload,omitempty"`
	Envelope  json.RawMessage `json:"envelope,omitempty"`
	Text      string          `json:"text,omitempty"`
	CloseCode int             `json:"close_code,omitempty"`
	V         int             `json:"v,omitempty"`
	Count     int             `json:"count,omitempty"`
}

var faultActions = map[string][]string{
	"ws_connect":     {"delay_hello", "omit_hello", "bad_version", "non_hello_first", "withhold_pongs", "close"},
	"ws_request":     {"error", "wrong_kind", "envelope", "raw", "delay", "drop", "close"},
	"http":           {"status", "delay", "lose_reply"},
	"multipart_part": {"fail"},
}

func (f *Fault) validate() string {
	acts, ok := faultActions[f.Scope]
	if !ok {
		return fmt.Sprintf("scope must be one of ws_connect, ws_request, http, multipart_part; got %q", f.Scope)
	}
	if f.Scope == "multipart_part" && f.Action == "" {
		f.Action = "fail"
	}
	found := false
	for _, a := range acts {
		found = found || a == f.Action
	}
	if !found {
		return fmt.Sprintf("action for scope %s must be one of %s; got %q", f.Scope, strings.Join(acts, ", "), f.Action)
	}
	if f.Times == 0 {
		f.Times = 1
	}
	if f.Times < -1 {
		return "times must be -1 (every match) or positive"
	}
	if f.Scope == "http" && f.Path == "" {
		return "http faults need a path (exact, or a prefix ending in \"*\")"
	}
	if f.Scope == "multipart_part" && f.Part < 1 {
		return "multipart_part faults need part >= 1"
	}
	if f.UserID != "" {
		f.UserID = strings.ToLower(f.UserID)
	}
	return ""
}

// take returns the first live fault that matches, counting one use.
func (s *Server) take(match func(f *Fault) bool) *Fault {
	s.mu.Lock()
	defer s.mu.Unlock()
	for i, f := range s.faults {
		if match(f) {
			f.Used++
			if f.Times > 0 && f.Used >= f.Times {
				s.faults = append(s.faults[:i:i], s.faults[i+1:]...)
			}
			cp := *f
			return &cp
		}
	}
	return nil
}

func (s *Server) takeHTTPFault(method, path string) *Fault {
	if !s.cfg.TestAPI {
		return nil
	}
	return s.take(func(f *Fault) bool {
		if f.Scope != "http" || (f.Method != "" && !strings.EqualFold(f.Method, method)) {
			return false
		}
		if strings.HasSuffix(f.Path, "*") {
			return strings.HasPrefix(path, strings.TrimSuffix(f.Path, "*"))
		}
		return f.Path == path
	})
}

func (s *Server) takePartFault(assetID string, part int64) *Fault {
	if !s.cfg.TestAPI {
		return nil
	}
	return s.take(func(f *Fault) bool {
		return f.Scope == "multipart_part" && f.Part == part && (f.AssetID == "" || strings.EqualFold(f.AssetID, assetID))
	})
}

func (s *Server) takeRequestFault(uid, kind string) *Fault {
	if !s.cfg.TestAPI {
		return nil
	}
	return s.take(func(f *Fault) bool {
		return f.Scope == "ws_request" && (f.Kind == "" || f.Kind == kind) && (f.UserID == "" || f.UserID == uid)
	})
}

// takeConnectFaults returns every ws_connect fault that applies to a new socket of uid.
func (s *Server) takeConnectFaults(uid string) []*Fault {
	if !s.cfg.TestAPI {
		return nil
	}
	var out []*Fault
	seen := map[int64]bool{}
	for {
		f := s.take(func(f *Fault) bool {
			return f.Scope == "ws_connect" && !seen[f.ID] && (f.UserID == "" || f.UserID == uid)
		})
		if f == nil {
			return out
		}
		seen[f.ID] = true
		out = append(out, f)
	}
}

// ---- routes ------------------------------------------------------------------------------

func (s *Server) routeTest(c *reqCtx) {
	path := strings.TrimSuffix(strings.TrimPrefix(c.r.URL.Path, "/_test/"), "/")
	// A web page can POST to loopback (text/plain, a form, or no body at all) without asking
	// first; requiring a JSON content type on every changing control request keeps pages out.
	if c.r.Method != "GET" && c.r.Method != "HEAD" && !isJSONContentType(c.r.Header.Get("Content-Type")) {
		writeErr(c.w, errf(415, "unsupported_media_type", "control requests other than GET need Content-Type: application/json, got %q",
			c.r.Header.Get("Content-Type")))
		return
	}
	key := c.r.Method + " " + path
	h, ok := testRoutes[key]
	if !ok {
		for k := range testRoutes {
			if strings.HasSuffix(k, " "+path) {
				writeErr(c.w, errf(405, "method_not_allowed", "%s is not allowed on /_test/%s", c.r.Method, path))
				return
			}
		}
		writeErr(c.w, errf(404, "not_found", "no control endpoint %s /_test/%s (see devserver/README.md)", c.r.Method, path))
		return
	}
	status, body, e := h(c)
	if e != nil {
		writeErr(c.w, e)
		return
	}
	if body == nil {
		body = map[string]bool{"ok": true}
	}
	writeJSON(c.w, status, body)
}

var testRoutes map[string]handler

func init() {
	testRoutes = map[string]handler{
		"POST reset":        tReset,
		"GET config":        tGetConfig,
		"POST config":       tSetConfig,
		"POST users":        tCreateUser,
		"POST sessions":     tCreateSession,
		"POST friends":      tFriends,
		"POST parties":      tCreateParty,
		"GET state":         tState,
		"GET log":           tLog,
		"DELETE log":        tClearLog,
		"GET requests":      tRequests,
		"GET frames":        tFrames,
		"GET connections":   tConnections,
		"GET sign-in-codes": tCodes,
		"GET faults":        tListFaults,
		"POST faults":       tAddFaults,
		"DELETE faults":     tClearFaults,
		"POST ws/push":      tPush,
		"POST ws/close":     tClose,
		"GET ws/replies":    tListReplies,
		"POST ws/replies":   tAddReplies,
		"DELETE ws/replies": tClearReplies,
		"GET telemetry":     tTelemetry,
		"PUT app-version":   tAppVersion,
		"POST rings/expire": tExpireRings,
		"POST sweep":        tSweep,
		"GET media":         tMedia,
		"POST games":        tGames,
		"POST games/next":   tGamesNext,
	}
}

// tbody decodes a control request body into v (lenient: unknown keys refused to catch typos).
func tbody(c *reqCtx, v interface{}) *apiErr {
	if e := c.readBody(16 << 20); e != nil {
		return e
	}
	if len(strings.TrimSpace(string(c.body))) == 0 {
		return nil
	}
	dec := json.NewDecoder(strings.NewReader(string(c.body)))
	dec.DisallowUnknownFields()
	if err := dec.Decode(v); err != nil {
		return errf(400, "invalid_request", "control body: %v", err)
	}
	return nil
}

func tReset(c *reqCtx) (int, interface{}, *apiErr) {
	s := c.s
	s.mu.Lock()
	conns := make([]*wsConn, 0, len(s.conns))
	for _, x := range s.conns {
		conns = append(conns, x)
	}
	fixed := s.cfg.FixedCode
	s.resetLocked()
	s.cfg.FixedCode = fixed
	s.mu.Unlock()
	s.logMu.Lock()
	s.reqLog, s.frameLog, s.connLog = nil, nil, nil
	s.reqLogBytes, s.frameLogBytes = 0, 0
	s.logMu.Unlock()
	for _, x := range conns {
		x.closeWith(1012, "devserver reset")
	}
	s.media.closeAll()
	return 200, map[string]interface{}{"ok": true, "closed_sockets": len(conns)}, nil
}

type configDTO struct {
	Strict                *bool   `json:"strict,omitempty"`
	RingTimeoutMS         *int64  `json:"ring_timeout_ms,omitempty"`
	ParticipantTimeoutMS  *int64  `json:"participant_timeout_ms,omitempty"`
	SessionTTLMS          *int64  `json:"session_ttl_ms,omitempty"`
	InviteTTLMS           *int64  `json:"invite_ttl_ms,omitempty"`
	AttachmentTokenTTLMS  *int64  `json:"attachment_token_ttl_ms,omitempty"`
	MultipartThreshold    *int64  `json:"multipart_threshold_bytes,omitempty"`
	MultipartPartSize     *int64  `json:"multipart_part_size,omitempty"`
	MultipartMaxParts     *int64  `json:"multipart_max_parts,omitempty"`
	MaxJSONBody           *int64  `json:"max_json_body_bytes,omitempty"`
	MaxFrameBytes         *int64  `json:"max_frame_bytes,omitempty"`
	SignInStartsPerWindow *int    `json:"sign_in_starts_per_window,omitempty"`
	SignInStartsPerClient *int    `json:"sign_in_starts_per_client,omitempty"`
	MaxSocketsPerUser     *int    `json:"max_sockets_per_user,omitempty"`
	AssetQuotaBytes       *int64  `json:"asset_quota_bytes,omitempty"`
	SendQueueBytes        *int64  `json:"send_queue_bytes,omitempty"`
	ContactBytes          *int64  `json:"contact_bytes,omitempty"`
	ContactBytesPerUser   *int64  `json:"contact_bytes_per_account,omitempty"`
	ChatBurst             *int    `json:"chat_burst,omitempty"`
	ChatPerSecond         *int    `json:"chat_per_second,omitempty"`
	BodyReadTimeoutMS     *int64  `json:"body_read_timeout_ms,omitempty"`
	FixedCode             *string `json:"fixed_code,omitempty"`
	InviteLinkBase        *string `json:"invite_link_base,omitempty"`
}

func (s *Server) configLocked() map[string]interface{} {
	t := s.tun
	return map[string]interface{}{
		"strict": s.strict(), "ring_timeout_ms": t.RingTimeout.Milliseconds(), "participant_timeout_ms": t.ParticipantTimeout.Milliseconds(),
		"session_ttl_ms": t.SessionTTL.Milliseconds(), "invite_ttl_ms": t.InviteTTL.Milliseconds(),
		"attachment_token_ttl_ms": t.AttachmentTokenTTL.Milliseconds(), "multipart_threshold_bytes": t.MultipartThreshold,
		"multipart_part_size": t.MultipartPartSize, "multipart_max_parts": t.MultipartMaxParts,
		"max_json_body_bytes": t.MaxJSONBody, "max_frame_bytes": t.MaxFrameBytes, "sign_in_starts_per_window": t.SignInStartsPerWindow,
		"sign_in_starts_per_client": t.SignInStartsPerClient, "max_sockets_per_user": t.MaxSocketsPerUser,
		"asset_quota_bytes": t.AssetQuotaBytes, "send_queue_bytes": t.SendQueueBytes, "contact_bytes": t.ContactBytes, "contact_bytes_per_account": t.ContactBytesPerUser, "chat_burst": t.ChatBurst, "chat_per_second": t.ChatPerSecond, "body_read_timeout_ms": t.BodyReadTimeout.Milliseconds(),
		"fixed_code": s.cfg.FixedCode, "invite_link_base": t.InviteLinkBase,
	}
}

func tGetConfig(c *reqCtx) (int, interface{}, *apiErr) {
	c.s.mu.Lock()
	defer c.s.mu.Unlock()
	return 200, c.s.configLocked(), nil
}

// checkConfig refuses settings that make no sense (a negative limit, a zero part size, a code
// that is not six digits), naming the first one; nothing is changed then.
func (in *configDTO) check() *apiErr {
	bad := func(key, want string) *apiErr {
		return errf(400, "invalid_config", "%s must be %s", key, want)
	}
	type rng struct {
		key      string
		v        *int64
		min, max int64
	}
	const big = int64(1) << 40
	i64 := func(p *int) *int64 {
		if p == nil {
			return nil
		}
		v := int64(*p)
		return &v
	}
	for _, r := range []rng{
		{"ring_timeout_ms", in.RingTimeoutMS, 1, big},
		{"participant_timeout_ms", in.ParticipantTimeoutMS, 1, big},
		{"session_ttl_ms", in.SessionTTLMS, 1, big},
		{"invite_ttl_ms", in.InviteTTLMS, 1, big},
		{"attachment_token_ttl_ms", in.AttachmentTokenTTLMS, 1, big},
		{"multipart_threshold_bytes", in.MultipartThreshold, 0, big},
		{"multipart_part_size", in.MultipartPartSize, 1, 1 << 30},
		{"multipart_max_parts", in.MultipartMaxParts, 1, 10000},
		{"max_json_body_bytes", in.MaxJSONBody, 1, 64 << 20},
		{"max_frame_bytes", in.MaxFrameBytes, 1, 64 << 20},
		{"sign_in_starts_per_window", i64(in.SignInStartsPerWindow), 1, 1 << 20},
		{"sign_in_starts_per_client", i64(in.SignInStartsPerClient), 1, 1 << 20},
		{"max_sockets_per_user", i64(in.MaxSocketsPerUser), 1, 1 << 20},
		{"asset_quota_bytes", in.AssetQuotaBytes, 1, big},
		{"send_queue_bytes", in.SendQueueBytes, 4 << 10, 1 << 30},
		{"contact_bytes", in.ContactBytes, 0, big},
		{"contact_bytes_per_account", in.ContactBytesPerUser, 0, big},
		{"chat_burst", i64(in.ChatBurst), 1, 1 << 20},
		{"chat_per_second", i64(in.ChatPerSecond), 1, 1 << 20},
		{"body_read_timeout_ms", in.BodyReadTimeoutMS, 1, 3600000},
	} {
		if r.v != nil && (*r.v < r.min || *r.v > r.max) {
			return bad(r.key, fmt.Sprintf("between %d and %d", r.min, r.max))
		}
	}
	if in.FixedCode != nil && *in.FixedCode != "" && !sixDigits(*in.FixedCode) {
		return bad("fixed_code", "\"\" or six digits")
	}
	if in.InviteLinkBase != nil && *in.InviteLinkBase != "" {
		u, err := url.Parse(*in.InviteLinkBase)
		if err != nil || (u.Scheme != "http" && u.Scheme != "https") || u.Host == "" || u.RawQuery != "" || u.Fragment != "" {
			return bad("invite_link_base", "\"\" or an absolute http(s) URL without query")
		}
	}
	return nil
}

func sixDigits(s string) bool {
	if len(s) != 6 {
		return false
	}
	for _, r := range s {
		if r < '0' || r > '9' {
			return false
		}
	}
	return true
}

func tSetConfig(c *reqCtx) (int, interface{}, *apiErr) {
	var in configDTO
	if e := tbody(c, &in); e != nil {
		return 0, nil, e
	}
	if e := in.check(); e != nil {
		return 0, nil, e
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	ms := func(p *int64, d *time.Duration) {
		if p != nil {
			*d = time.Duration(*p) * time.Millisecond
		}
	}
	if in.Strict != nil {
		s.setStrict(*in.Strict)
	}
	ms(in.RingTimeoutMS, &s.tun.RingTimeout)
	ms(in.ParticipantTimeoutMS, &s.tun.ParticipantTimeout)
	ms(in.SessionTTLMS, &s.tun.SessionTTL)
	ms(in.InviteTTLMS, &s.tun.InviteTTL)
	ms(in.AttachmentTokenTTLMS, &s.tun.AttachmentTokenTTL)
	ms(in.BodyReadTimeoutMS, &s.tun.BodyReadTimeout)
	set := func(p *int64, d *int64) {
		if p != nil {
			*d = *p
		}
	}
	set(in.MultipartThreshold, &s.tun.MultipartThreshold)
	set(in.MultipartPartSize, &s.tun.MultipartPartSize)
	set(in.MultipartMaxParts, &s.tun.MultipartMaxParts)
	set(in.MaxJSONBody, &s.tun.MaxJSONBody)
	set(in.MaxFrameBytes, &s.tun.MaxFrameBytes)
	set(in.AssetQuotaBytes, &s.tun.AssetQuotaBytes)
	set(in.SendQueueBytes, &s.tun.SendQueueBytes)
	set(in.ContactBytes, &s.tun.ContactBytes)
	set(in.ContactBytesPerUser, &s.tun.ContactBytesPerUser)
	seti := func(p *int, d *int) {
		if p != nil {
			*d = *p
		}
	}
	seti(in.SignInStartsPerWindow, &s.tun.SignInStartsPerWindow)
	seti(in.SignInStartsPerClient, &s.tun.SignInStartsPerClient)
	seti(in.MaxSocketsPerUser, &s.tun.MaxSocketsPerUser)
	seti(in.ChatBurst, &s.tun.ChatBurst)
	seti(in.ChatPerSecond, &s.tun.ChatPerSecond)
	if in.FixedCode != nil {
		s.cfg.FixedCode = *in.FixedCode
	}
	if in.InviteLinkBase != nil {
		s.tun.InviteLinkBase = *in.InviteLinkBase
	}
	return 200, s.configLocked(), nil
}

func tCreateUser(c *reqCtx) (int, interface{}, *apiErr) {
	var in struct {
		DisplayName string   `json:"display_name"`
		Phone       string   `json:"phone"`
		Country     string   `json:"country"`
		Kind        string   `json:"kind"`
		FriendsWith []string `json:"friends_with"`
		Session     *bool    `json:"session"`
	}
	if e := tbody(c, &in); e != nil {
		return 0, nil, e
	}
	e164 := ""
	if in.Phone != "" {
		if e164 = normalizePhone(in.Phone, in.Country); e164 == "" {
			return 0, nil, errf(400, "invalid_phone", "cannot read phone %q", in.Phone)
		}
	}
	if in.Kind == "" {
		in.Kind = "user"
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	if e164 != "" && s.userByPhone(e164) != nil {
		return 0, nil, errf(409, "phone_taken", "%s belongs to another user", e164)
	}
	for _, f := range in.FriendsWith {
		if s.users[strings.ToLower(f)] == nil {
			return 0, nil, errf(404, "user_not_found", "friends_with: no user %s", f)
		}
	}
	u := s.newUserLocked(in.Kind, in.DisplayName, e164)
	for _, f := range in.FriendsWith {
		s.makeFriends(u.ID, strings.ToLower(f))
	}
	out := map[string]interface{}{"user": s.userDTO(u)}
	if in.Session == nil || *in.Session {
		sess := s.newSessionLocked(u.ID, s.tun.SessionTTL)
		out["token"] = sess.Token
		out["expires_at"] = rfc3339(sess.ExpiresAt)
	}
	return 200, out, nil
}

func tCreateSession(c *reqCtx) (int, interface{}, *apiErr) {
	var in struct {
		UserID string `json:"user_id"`
		TTLMS  int64  `json:"ttl_ms"`
	}
	if e := tbody(c, &in); e != nil {
		return 0, nil, e
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	u := s.users[strings.ToLower(in.UserID)]
	if u == nil {
		return 0, nil, errf(404, "user_not_found", "no user %q", in.UserID)
	}
	ttl := s.tun.SessionTTL
	if in.TTLMS != 0 {
		ttl = time.Duration(in.TTLMS) * time.Millisecond
	}
	sess := s.newSessionLocked(u.ID, ttl)
	return 200, map[string]interface{}{"token": sess.Token, "user": s.userDTO(u), "expires_at": rfc3339(sess.ExpiresAt)}, nil
}

func tFriends(c *reqCtx) (int, interface{}, *apiErr) {
	var in struct {
		UserIDs []string `json:"user_ids"`
	}
	if e := tbody(c, &in); e != nil {
		return 0, nil, e
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	for _, id := range in.UserIDs {
		if s.users[strings.ToLower(id)] == nil {
			return 0, nil, errf(404, "user_not_found", "no user %q", id)
		}
	}
	for i, a := range in.UserIDs {
		for _, b := range in.UserIDs[i+1:] {
			s.makeFriends(strings.ToLower(a), strings.ToLower(b))
		}
	}
	return 200, nil, nil
}

func tCreateParty(c *reqCtx) (int, interface{}, *apiErr) {
	var in struct {
		CreatorUserID string   `json:"creator_user_id"`
		MemberUserIDs []string `json:"member_user_ids"`
		Name          *string  `json:"name"`
		Live          bool     `json:"live"`
	}
	if e := tbody(c, &in); e != nil {
		return 0, nil, e
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	creator := strings.ToLower(in.CreatorUserID)
	if s.users[creator] == nil {
		return 0, nil, errf(404, "user_not_found", "no creator %q", in.CreatorUserID)
	}
	members := []string{creator}
	for _, m := range in.MemberUserIDs {
		m = strings.ToLower(m)
		if s.users[m] == nil {
			return 0, nil, errf(404, "user_not_found", "no member %q", m)
		}
		if m != creator {
			members = append(members, m)
		}
	}
	now := time.Now()
	p := &Party{ID: newID(), Name: in.Name, CreatorID: creator, CreatedAt: now, LastActivity: now, Members: members}
	s.parties[p.ID] = p
	if in.Live {
		s.seatLocked(p, creator, now, nil)
	}
	return 200, s.partyDTO(p), nil
}

func tState(c *reqCtx) (int, interface{}, *apiErr) {
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	now := time.Now()
	users := []interface{}{}
	for _, u := range s.users {
		var fr []string
		for f := range s.friends[u.ID] {
			fr = append(fr, f)
		}
		sort.Strings(fr)
		users = append(users, map[string]interface{}{"user": s.userDTO(u), "friends": fr, "phone_verified": u.PhoneVerified})
	}
	parties := []interface{}{}
	for _, p := range s.parties {
		var rings []ringEntryDTO
		for _, r := range p.Rings {
			rings = append(rings, ringEntryDTO{UserID: r.CalleeID, AttemptID: r.AttemptID, DisplayName: s.displayName(r.CalleeID),
				State: r.State, Generation: r.Generation, ExpiresAt: rfc3339(r.ExpiresAt)})
		}
		var bound []int64
		for _, cn := range s.conns {
			if cn.isBound(p.ID) {
				bound = append(bound, cn.id)
			}
		}
		parties = append(parties, map[string]interface{}{"party": s.partyDTO(p), "rings": rings, "chat_revision": p.ChatRevision,
			"chat_messages": len(p.Chat), "bound_connections": bound})
	}
	devices := []interface{}{}
	for _, d := range s.devices {
		devices = append(devices, map[string]interface{}{"installation_id": d.InstallationID, "token": d.Token, "kind": d.Kind,
			"platform": d.Platform, "user_id": d.UserID})
	}
	assets := []interface{}{}
	for _, a := range s.assets {
		assets = append(assets, map[string]interface{}{"asset": assetToDTO(a), "owner_user_id": a.OwnerID, "open_multipart_uploads": len(a.Multipart)})
	}
	invites := []interface{}{}
	for _, inv := range s.invites {
		invites = append(invites, map[string]interface{}{"id": inv.ID, "token": inv.Token, "party_id": inv.PartyID, "inviter_user_id": inv.InviterID,
			"target_name": inv.TargetName, "target_phone_e164": inv.TargetPhone, "expires_at": rfc3339(inv.ExpiresAt)})
	}
	finv := []interface{}{}
	for _, fi := range s.finvites {
		finv = append(finv, map[string]interface{}{"id": fi.ID, "token": fi.Token, "inviter_user_id": fi.InviterID, "expires_at": rfc3339(fi.ExpiresAt)})
	}
	conns := []interface{}{}
	for _, cn := range s.conns {
		cn.mu.Lock()
		var b []string
		for pid := range cn.bound {
			b = append(b, pid)
		}
		cn.mu.Unlock()
		conns = append(conns, map[string]interface{}{"id": cn.id, "user_id": cn.userID, "bound_parties": b})
	}
	return 200, map[string]interface{}{"now": rfc3339(now), "users": users, "parties": parties, "devices": devices, "assets": assets,
		"party_invites": invites, "friend_invites": finv, "connections": conns}, nil
}

func since(c *reqCtx) int64 {
	n, _ := strconv.ParseInt(c.r.URL.Query().Get("since"), 10, 64)
	return n
}

func (s *Server) requestsSince(c *reqCtx) []*reqEntry {
	q := c.r.URL.Query()
	from := since(c)
	out := []*reqEntry{}
	s.logMu.Lock()
	defer s.logMu.Unlock()
	for _, e := range s.reqLog {
		if e.Seq <= from || (q.Get("method") != "" && !strings.EqualFold(q.Get("method"), e.Method)) {
			continue
		}
		if p := q.Get("path"); p != "" && !(p == e.Path || (strings.HasSuffix(p, "*") && strings.HasPrefix(e.Path, strings.TrimSuffix(p, "*")))) {
			continue
		}
		out = append(out, e)
	}
	return out
}

func (s *Server) framesSince(c *reqCtx) []*frameEntry {
	q := c.r.URL.Query()
	from := since(c)
	conn, _ := strconv.ParseInt(q.Get("conn"), 10, 64)
	out := []*frameEntry{}
	s.logMu.Lock()
	defer s.logMu.Unlock()
	for _, e := range s.frameLog {
		if e.Seq <= from || (conn != 0 && e.Conn != conn) || (q.Get("dir") != "" && q.Get("dir") != e.Dir) ||
			(q.Get("kind") != "" && q.Get("kind") != e.Kind) || (q.Get("user_id") != "" && !strings.EqualFold(q.Get("user_id"), e.UserID)) {
			continue
		}
		out = append(out, e)
	}
	return out
}

func (s *Server) connections() []*connEntry {
	s.logMu.Lock()
	defer s.logMu.Unlock()
	out := make([]*connEntry, len(s.connLog))
	for i, e := range s.connLog {
		cp := *e
		out[i] = &cp
	}
	return out
}

func (s *Server) lastSeq() int64 {
	s.logMu.Lock()
	defer s.logMu.Unlock()
	return s.logSeq
}

func tLog(c *reqCtx) (int, interface{}, *apiErr) {
	return 200, map[string]interface{}{"last_seq": c.s.lastSeq(), "requests": c.s.requestsSince(c), "frames": c.s.framesSince(c),
		"connections": c.s.connections()}, nil
}

func tClearLog(c *reqCtx) (int, interface{}, *apiErr) {
	c.s.logMu.Lock()
	c.s.reqLog, c.s.frameLog = nil, nil
	c.s.reqLogBytes, c.s.frameLogBytes = 0, 0
	c.s.logMu.Unlock()
	return 200, nil, nil
}

func tRequests(c *reqCtx) (int, interface{}, *apiErr) {
	return 200, map[string]interface{}{"last_seq": c.s.lastSeq(), "requests": c.s.requestsSince(c)}, nil
}

func tFrames(c *reqCtx) (int, interface{}, *apiErr) {
	return 200, map[string]interface{}{"last_seq": c.s.lastSeq(), "frames": c.s.framesSince(c)}, nil
}

func tConnections(c *reqCtx) (int, interface{}, *apiErr) {
	return 200, map[string]interface{}{"connections": c.s.connections()}, nil
}

func tCodes(c *reqCtx) (int, interface{}, *apiErr) {
	number := c.r.URL.Query().Get("number")
	if number != "" {
		if n := normalizePhone(number, c.r.URL.Query().Get("country")); n != "" {
			number = n
		} else if n := normalizePhone("+"+strings.TrimSpace(number), ""); n != "" {
			number = n // an unencoded "+" arrives as a space
		}
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	out := []*signInCode{}
	for _, sc := range s.codes {
		if number == "" || sc.Number == number {
			cp := *sc
			out = append(out, &cp)
		}
	}
	res := map[string]interface{}{"codes": out}
	if len(out) > 0 {
		res["latest"] = out[len(out)-1]
	}
	return 200, res, nil
}

func tListFaults(c *reqCtx) (int, interface{}, *apiErr) {
	c.s.mu.Lock()
	defer c.s.mu.Unlock()
	out := []*Fault{}
	out = append(out, c.s.faults...)
	return 200, map[string]interface{}{"faults": out}, nil
}

func tAddFaults(c *reqCtx) (int, interface{}, *apiErr) {
	var in struct {
		Faults []*Fault `json:"faults"`
	}
	if e := tbody(c, &in); e != nil {
		return 0, nil, e
	}
	if len(in.Faults) == 0 {
		return 0, nil, errf(400, "invalid_request", "faults: give at least one fault")
	}
	for i, f := range in.Faults {
		if msg := f.validate(); msg != "" {
			return 0, nil, errf(400, "invalid_fault", "faults[%d]: %s", i, msg)
		}
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	var ids []int64
	for _, f := range in.Faults {
		s.nextFault++
		f.ID = s.nextFault
		f.Used = 0
		s.faults = append(s.faults, f)
		ids = append(ids, f.ID)
	}
	return 200, map[string]interface{}{"ids": ids}, nil
}

func tClearFaults(c *reqCtx) (int, interface{}, *apiErr) {
	c.s.mu.Lock()
	c.s.faults = nil
	c.s.mu.Unlock()
	return 200, nil, nil
}

func tListReplies(c *reqCtx) (int, interface{}, *apiErr) {
	c.s.mu.Lock()
	defer c.s.mu.Unlock()
	out := []*ScriptedReply{}
	out = append(out, c.s.replies...)
	return 200, map[string]interface{}{"replies": out}, nil
}

func tAddReplies(c *reqCtx) (int, interface{}, *apiErr) {
	var in struct {
		Replies []*ScriptedReply `json:"replies"`
	}
	if e := tbody(c, &in); e != nil {
		return 0, nil, e
	}
	if len(in.Replies) == 0 {
		return 0, nil, errf(400, "invalid_request", "replies: give at least one reply")
	}
	for i, r := range in.Replies {
		if msg := r.validate(); msg != "" {
			return 0, nil, errf(400, "invalid_reply", "replies[%d]: %s", i, msg)
		}
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	var ids []int64
	for _, r := range in.Replies {
		s.nextReply++
		r.ID = s.nextReply
		r.Used = 0
		s.replies = append(s.replies, r)
		ids = append(ids, r.ID)
	}
	return 200, map[string]interface{}{"ids": ids}, nil
}

func tClearReplies(c *reqCtx) (int, interface{}, *apiErr) {
	c.s.mu.Lock()
	c.s.replies = nil
	c.s.mu.Unlock()
	return 200, nil, nil
}

// targets picks live sockets by connection id or user id (all sockets when neither is given).
func (s *Server) targets(connID int64, userID string) []*wsConn {
	s.mu.Lock()
	defer s.mu.Unlock()
	var out []*wsConn
	for _, x := range s.conns {
		if (connID == 0 || x.id == connID) && (userID == "" || strings.EqualFold(x.userID, userID)) {
			out = append(out, x)
		}
	}
	sort.Slice(out, func(i, j int) bool { return out[i].id < out[j].id })
	return out
}

func tPush(c *reqCtx) (int, interface{}, *apiErr) {
	var in struct {
		ConnectionID int64           `json:"connection_id"`
		UserID       string          `json:"user_id"`
		Kind         string          `json:"kind"`
		Payload      json.RawMessage `json:"payload"`
		Re           *uint64         `json:"re"`
		V            int             `json:"v"`
		Count        int             `json:"count"`
		Raw          string          `json:"raw"`
	}
	if e := tbody(c, &in); e != nil {
		return 0, nil, e
	}
	if in.Kind == "" && in.Raw == "" {
		return 0, nil, errf(400, "invalid_request", "give kind (with payload) or raw")
	}
	if in.Count == 0 {
		in.Count = 1
	}
	if in.Count < 0 || in.Count > 100000 {
		return 0, nil, errf(400, "invalid_request", "count must be 1..100000")
	}
	if in.V == 0 {
		in.V = protocolVersion
	}
	ts := c.s.targets(in.ConnectionID, in.UserID)
	for _, x := range ts {
		for i := 0; i < in.Count; i++ {
			if in.Raw != "" {
				x.sendRaw(in.Raw)
				continue
			}
			var pl interface{}
			if len(in.Payload) > 0 && string(in.Payload) != "null" {
				pl = in.Payload
			}
			x.sendEnvelope(in.V, in.Kind, in.Re, pl)
		}
	}
	ids := []int64{}
	for _, x := range ts {
		ids = append(ids, x.id)
	}
	return 200, map[string]interface{}{"connections": ids, "sent_per_connection": in.Count}, nil
}

func tClose(c *reqCtx) (int, interface{}, *apiErr) {
	var in struct {
		ConnectionID int64  `json:"connection_id"`
		UserID       string `json:"user_id"`
		Code         int    `json:"code"`
		Reason       string `json:"reason"`
	}
	if e := tbody(c, &in); e != nil {
		return 0, nil, e
	}
	if in.Code == 0 {
		in.Code = 1000
	}
	ts := c.s.targets(in.ConnectionID, in.UserID)
	ids := []int64{}
	for _, x := range ts {
		x.closeWith(in.Code, in.Reason)
		ids = append(ids, x.id)
	}
	return 200, map[string]interface{}{"connections": ids}, nil
}

func tTelemetry(c *reqCtx) (int, interface{}, *apiErr) {
	c.s.mu.Lock()
	defer c.s.mu.Unlock()
	q := append([]json.RawMessage{}, c.s.qos...)
	m := append([]json.RawMessage{}, c.s.metrics...)
	return 200, map[string]interface{}{"qos": q, "metrics": m}, nil
}

func tAppVersion(c *reqCtx) (int, interface{}, *apiErr) {
	var in map[string]interface{}
	if e := c.readBody(1 << 20); e != nil {
		return 0, nil, e
	}
	if err := json.Unmarshal(c.body, &in); err != nil || in == nil {
		return 0, nil, errf(400, "invalid_request", "body must be the release-policy object")
	}
	ch, _ := in["channel"].(string)
	if ch != "testFlight" && ch != "appStore" {
		return 0, nil, errf(400, "invalid_request", "channel must be testFlight or appStore")
	}
	c.s.mu.Lock()
	c.s.versions[ch] = in
	c.s.mu.Unlock()
	return 200, in, nil
}

// tExpireRings makes every ringing attempt (of a party, or all) time out now.
func tExpireRings(c *reqCtx) (int, interface{}, *apiErr) {
	var in struct {
		PartyID string `json:"party_id"`
	}
	if e := tbody(c, &in); e != nil {
		return 0, nil, e
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	n := 0
	now := time.Now()
	for _, p := range s.parties {
		if in.PartyID != "" && !strings.EqualFold(p.ID, in.PartyID) {
			continue
		}
		changed := false
		for _, r := range p.Rings {
			if r.State == "ringing" {
				s.endRingLocked(p, r, "timeout", now, nil)
				n++
				changed = true
			}
		}
		if changed {
			s.pushRingStateLocked(p, nil)
		}
	}
	return 200, map[string]interface{}{"expired": n}, nil
}

// tSweep drops, now, every participant that has no bound socket and no recent heartbeat.
func tSweep(c *reqCtx) (int, interface{}, *apiErr) {
	var in struct {
		OlderThanMS int64 `json:"older_than_ms"`
	}
	if e := tbody(c, &in); e != nil {
		return 0, nil, e
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	saved := s.tun.ParticipantTimeout
	s.tun.ParticipantTimeout = time.Duration(in.OlderThanMS) * time.Millisecond
	s.sweepLocked(time.Now())
	s.tun.ParticipantTimeout = saved
	return 200, nil, nil
}
