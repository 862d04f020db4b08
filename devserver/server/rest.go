package server

import (
	"crypto/rand"
	"fmt"
	"io"
	"math/big"
	"net"
	"net/http"
	"strconv"
	"strings"
	"sync/atomic"
	"time"
)

// route dispatches a request to its handler and writes the reply.
func (s *Server) route(c *reqCtx) {
	path := c.r.URL.Path
	if strings.HasPrefix(path, "/_test/") {
		s.routeTest(c)
		return
	}
	if path == "/i" || path == "/f" || strings.HasPrefix(path, "/i/") || strings.HasPrefix(path, "/f/") {
		c.w.Header().Set("Content-Type", "text/plain; charset=utf-8")
		c.w.WriteHeader(200)
		fmt.Fprintf(c.w, "Hovella invite link %s: open it with the Hovella app.\n", path)
		return
	}
	if !strings.HasPrefix(path, "/v1/") {
		writeErr(c.w, errf(404, "not_found", "There is nothing at %s %s.", c.r.Method, path))
		return
	}
	c.segs = strings.Split(strings.TrimPrefix(path, "/v1/"), "/")
	if (c.segs[0] == "_dev" || path == "/v1/auth/dev") && !s.cfg.DevAuth {
		writeErr(c.w, errf(404, "not_found", "Development sign-in is turned off on this server (start devserver with --dev-auth)."))
		return
	}
	status, body, e := s.dispatch(c)
	if e != nil {
		writeErr(c.w, e)
		return
	}
	switch b := body.(type) {
	case nil:
		c.w.WriteHeader(status)
	case rawBody:
		c.w.Header().Set("Content-Type", b.ContentType)
		c.w.WriteHeader(status)
		c.w.Write(b.Data)
	case fileBody:
		defer b.File.Close()
		c.w.Header().Set("Content-Type", b.ContentType)
		if status == 200 {
			// Byte ranges, as an asset host serves them: a video player seeks to an index stored
			// after the media data, and a download may resume.
			http.ServeContent(c.w, c.r, "", time.Time{}, b.File)
			return
		}
		c.w.Header().Set("Content-Length", strconv.FormatInt(b.Size, 10))
		c.w.WriteHeader(status)
		io.Copy(c.w, b.File)
	default:
		writeJSON(c.w, status, body)
	}
}

type handler func(c *reqCtx) (int, interface{}, *apiErr)

// One route: method, pattern of segments ("{pid}" etc. are variables), auth, handler.
type routeDef struct {
	method string
	parts  []string
	auth   bool
	h      handler
}

var routes []routeDef

func r(method, pattern string, auth bool, h handler) {
	routes = append(routes, routeDef{method, strings.Split(strings.TrimPrefix(pattern, "/v1/"), "/"), auth, h})
}

func init() {
	r("POST", "/v1/auth/phone/start", false, hPhoneStart)
	r("POST", "/v1/auth/phone/verify", false, hPhoneVerify)
	r("POST", "/v1/auth/dev", false, hDevSignIn)
	r("POST", "/v1/auth/logout", true, hLogout)
	r("GET", "/v1/me", true, hMe)
	r("PUT", "/v1/me", true, hUpdateName)
	r("PUT", "/v1/me/phone", true, hSetPhone)

	r("GET", "/v1/parties", true, hListParties)
	r("POST", "/v1/parties", true, hCreateParty)
	r("GET", "/v1/parties/{pid}", true, hGetParty)
	r("POST", "/v1/parties/{pid}/join", true, hJoinParty)
	r("POST", "/v1/parties/{pid}/rings/answer", true, hAnswerRing)
	r("POST", "/v1/parties/{pid}/rings/decline", true, hDeclineRing)
	r("POST", "/v1/parties/{pid}/heartbeat", true, hHeartbeat)
	r("POST", "/v1/parties/{pid}/mute", true, hMute)
	r("POST", "/v1/parties/{pid}/leave", true, hLeave)
	r("POST", "/v1/parties/{pid}/members", true, hAddMember)
	r("GET", "/v1/parties/{pid}/messages", true, hMessages)
	r("POST", "/v1/_dev/parties/{pid}/fake-callers", true, hAddFakeCaller)
	r("DELETE", "/v1/_dev/parties/{pid}/fake-callers", true, hRemoveFakeCallers)

	r("POST", "/v1/parties/{pid}/invites", true, hCreateInvite)
	r("GET", "/v1/invites/pending", true, hPendingInvites)
	r("POST", "/v1/invites/pending/{iid}/accept", true, hAcceptPending)
	r("GET", "/v1/invites/{token}", false, hInvitePreview)
	r("POST", "/v1/invites/{token}/join", false, hRedeemInvite)
	r("POST", "/v1/invites/{token}/join/full", true, hJoinInviteFull)

	r("POST", "/v1/friend-invites", true, hCreateFriendInvite)
	r("GET", "/v1/friend-invites/{token}", false, hFriendInvitePreview)
	r("POST", "/v1/friend-invites/{token}/accept", true, hAcceptFriendInvite)
	r("POST", "/v1/_dev/friends/by-phone", true, hDevAddFriend)
	r("GET", "/v1/_dev/users", true, hDevUsers)

	r("PUT", "/v1/contacts", true, hSyncContacts)
	r("GET", "/v1/contacts", true, hContactPeople)
	r("GET", "/v1/contacts/matches", true, hContactMatches)

	r("POST", "/v1/devices", true, hRegisterDevice)
	r("DELETE", "/v1/devices/{device}", true, hUnregisterDevice)

	r("POST", "/v1/assets", true, hCreateAsset)
	r("GET", "/v1/assets/{aid}", true, hAssetMeta)
	r("DELETE", "/v1/assets/{aid}", true, hDeleteAsset)
	r("PUT", "/v1/assets/{aid}/blob", false, hUploadBlob)
	r("GET", "/v1/assets/{aid}/blob", false, hDownloadBlob)
	r("POST", "/v1/assets/{aid}/multipart", false, hMultipartCreate)
	r("PUT", "/v1/assets/{aid}/multipart/parts/{n}", false, hMultipartPart)
	r("POST", "/v1/assets/{aid}/multipart/complete", false, hMultipartComplete)
	r("DELETE", "/v1/assets/{aid}/multipart", false, hMultipartAbort)

	r("POST", "/v1/telemetry/qos", true, hQoS)
	r("POST", "/v1/telemetry/metrics", true, hMetrics)
	r("GET", "/v1/app-version", false, hAppVersion)
	r("GET", "/v1/health", false, hHealth)
	r("GET", "/v1/games/art/{slug}", false, hGameArt)
}

func (s *Server) dispatch(c *reqCtx) (int, interface{}, *apiErr) {
	methodMismatch := false
	for _, rt := range routes {
		if len(rt.parts) != len(c.segs) {
			continue
		}
		ok := true
		for i, p := range rt.parts {
			if strings.HasPrefix(p, "{") {
				if c.segs[i] == "" {
					ok = false
					break
				}
				continue
			}
			if p != c.segs[i] {
				ok = false
				break
			}
		}
		if !ok {
			continue
		}
		// "/v1/invites/pending" is a fixed path, not a token.
		if rt.parts[0] == "invites" && len(rt.parts) == 2 && rt.parts[1] == "{token}" && c.segs[1] == "pending" {
			continue
		}
		if rt.method != c.r.Method {
			methodMismatch = true
			continue
		}
		if rt.auth {
			u, sess, e := s.authenticate(c.r)
			if e != nil {
				return 0, nil, e
			}
			c.user, c.sess = u, sess
			if c.segs[0] == "_dev" && u.Kind == "guest" {
				return 0, nil, errf(403, "forbidden", "Guests can't use the development tools. Sign in with an account first.")
			}
		}
		return rt.h(c)
	}
	if methodMismatch {
		return 0, nil, errf(405, "method_not_allowed", "%s %s is not supported.", c.r.Method, c.r.URL.Path)
	}
	return 0, nil, errf(404, "not_found", "There is nothing at %s %s.", c.r.Method, c.r.URL.Path)
}

// pathID reads the path segment at i as an id of the given case.
func (c *reqCtx) pathID(i int, what string, cs idCase) (string, *apiErr) {
	id, ok := checkID(c.segs[i], cs, c.s.strict())
	if !ok {
		return "", errf(400, "invalid_id", "The %s in the address must be %s (got %q).", what, cs, c.segs[i])
	}
	return id, nil
}

// memberParty resolves {pid} to a party the caller belongs to (404 otherwise: no leak).
func (c *reqCtx) memberParty() (*Party, *apiErr) {
	i := 1
	if c.segs[0] == "_dev" {
		i = 2
	}
	pid, e := c.pathID(i, "party id", caseLower)
	if e != nil {
		return nil, e
	}
	p := c.s.parties[pid]
	if p == nil || !p.isMember(c.user.ID) {
		return nil, errf(404, "party_not_found", "That hang doesn't exist, or you're not in it.")
	}
	return p, nil
}

// ---- sign-in and profile ---------------------------------------------------------

func hPhoneStart(c *reqCtx) (int, interface{}, *apiErr) {
	e164, _, e := phoneBody(c, false)
	if e != nil {
		return 0, nil, e
	}
	s := c.s
	now := time.Now()
	client := clientAddr(c.r)
	s.mu.Lock()
	defer s.mu.Unlock()
	// Two limits: per number (codes sent to one phone) and per client address (one client
	// walking through many numbers).
	recent := s.recentStartsLocked(s.starts, e164, now)
	if len(recent) >= s.tun.SignInStartsPerWindow {
		return 0, nil, errf(429, "rate_limited", "Too many sign-in codes were sent to %s. Wait a few minutes, then try again.", e164)
	}
	fromClient := s.recentStartsLocked(s.clientStarts, client, now)
	if len(fromClient) >= s.tun.SignInStartsPerClient {
		return 0, nil, errf(429, "rate_limited", "Too many sign-in codes were requested from this device. Wait a few minutes, then try again.")
	}
	s.starts[e164] = append(recent, now)
	s.clientStarts[client] = append(fromClient, now)
	code := s.cfg.FixedCode
	if code == "" {
		n, _ := rand.Int(rand.Reader, big.NewInt(1000000))
		code = fmt.Sprintf("%06d", n.Int64())
	}
	for _, old := range s.codes {
		if old.Number == e164 {
			old.Used = true // a new code replaces the earlier ones
		}
	}
	s.codes = append(s.codes, &signInCode{Number: e164, Code: code, IssuedAt: now, Issued: rfc3339(now)})
	s.log.Printf("sign-in code for %s: %s", e164, code)
	return 200, map[string]string{"status": "pending"}, nil
}

// recentStartsLocked keeps, and returns, the starts of key that are still inside the window.
func (s *Server) recentStartsLocked(m map[string][]time.Time, key string, now time.Time) []time.Time {
	var recent []time.Time
	for _, t := range m[key] {
		if now.Sub(t) < s.tun.SignInWindow {
			recent = append(recent, t)
		}
	}
	if len(recent) == 0 {
		delete(m, key)
	} else {
		m[key] = recent
	}
	return recent
}

// clientAddr is the address a request came from, without its port.
func clientAddr(r *http.Request) string {
	host, _, err := net.SplitHostPort(r.RemoteAddr)
	if err != nil {
		return r.RemoteAddr
	}
	return host
}

func hPhoneVerify(c *reqCtx) (int, interface{}, *apiErr) {
	e164, code, e := phoneBody(c, true)
	if e != nil {
		return 0, nil, e
	}
	s := c.s
	now := time.Now()
	s.mu.Lock()
	defer s.mu.Unlock()
	var match *signInCode
	for i := len(s.codes) - 1; i >= 0; i-- {
		sc := s.codes[i]
		if sc.Number == e164 && !sc.Used && now.Sub(sc.IssuedAt) < s.tun.CodeTTL {
			match = sc
			break
		}
	}
	if match == nil {
		return 0, nil, errf(401, "invalid_code", "No sign-in code is waiting for %s. Ask for a new code.", e164)
	}
	if match.Code != strings.TrimSpace(code) {
		match.Attempts++
		if match.Attempts >= 5 {
			match.Used = true
			return 0, nil, errf(429, "too_many_attempts", "Too many wrong codes. Ask for a new code.")
		}
		return 0, nil, errf(401, "invalid_code", "That code isn't the one we sent. Check it and try again.")
	}
	match.Used = true
	u := s.userByPhone(e164)
	if u == nil {
		u = s.newUserLocked("user", "", e164)
	}
	sess := s.newSessionLocked(u.ID, s.tun.SessionTTL)
	return 200, sessionDTO{Token: sess.Token, User: s.userDTO(u), ExpiresAt: rfc3339(sess.ExpiresAt)}, nil
}

func hDevSignIn(c *reqCtx) (int, interface{}, *apiErr) {
	o, e := c.jsonBody()
	if e != nil {
		return 0, nil, e
	}
	name, _ := o.str("display_name", true)
	if fe := o.done(); fe != nil {
		return 0, nil, fromField(fe)
	}
	name, e = checkDisplayName(name)
	if e != nil {
		return 0, nil, e
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	var u *User
	for _, x := range s.users {
		if x.Kind == "dev" && x.DisplayName == name {
			u = x
			break
		}
	}
	if u == nil {
		u = s.newUserLocked("dev", name, "")
	}
	sess := s.newSessionLocked(u.ID, s.tun.SessionTTL)
	return 200, sessionDTO{Token: sess.Token, User: s.userDTO(u), ExpiresAt: rfc3339(sess.ExpiresAt)}, nil
}

func hLogout(c *reqCtx) (int, interface{}, *apiErr) {
	if e := c.noBody(); e != nil {
		return 0, nil, e
	}
	c.s.mu.Lock()
	delete(c.s.sessions, c.sess.Token)
	c.s.mu.Unlock()
	return 200, map[string]bool{"ok": true}, nil
}

func hMe(c *reqCtx) (int, interface{}, *apiErr) {
	c.s.mu.Lock()
	defer c.s.mu.Unlock()
	return 200, c.s.userDTO(c.user), nil
}

func hUpdateName(c *reqCtx) (int, interface{}, *apiErr) {
	o, e := c.jsonBody()
	if e != nil {
		return 0, nil, e
	}
	name, _ := o.str("display_name", true)
	if fe := o.done(); fe != nil {
		return 0, nil, fromField(fe)
	}
	name, e = checkDisplayName(name)
	if e != nil {
		return 0, nil, e
	}
	c.s.mu.Lock()
	defer c.s.mu.Unlock()
	c.user.DisplayName = name
	return 200, c.s.userDTO(c.user), nil
}

func hSetPhone(c *reqCtx) (int, interface{}, *apiErr) {
	e164, _, e := phoneBody(c, false)
	if e != nil {
		return 0, nil, e
	}
	c.s.mu.Lock()
	defer c.s.mu.Unlock()
	s := c.s
	owner := s.userByPhone(e164)
	if owner != nil && owner != c.user {
		return 0, nil, errf(409, "phone_taken", "%s already belongs to another account.", e164)
	}
	if owner == nil {
		// A claim without a code: shown to the user, trusted for nothing (see User).
		if c.user.PhoneVerified && s.phoneOwners[c.user.Phone] == c.user {
			delete(s.phoneOwners, c.user.Phone)
		}
		c.user.Phone = e164
		c.user.PhoneVerified = false
	}
	return 200, c.s.userDTO(c.user), nil
}

// ---- parties -----------------------------------------------------------------

func hListParties(c *reqCtx) (int, interface{}, *apiErr) {
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	out := []partyDTO{}
	for _, p := range s.partiesOf(c.user.ID) {
		out = append(out, s.partyDTO(p))
	}
	return 200, out, nil
}

func hCreateParty(c *reqCtx) (int, interface{}, *apiErr) {
	o, e := c.jsonBody()
	if e != nil {
		return 0, nil, e
	}
	var name *string
	if n, ok := o.str("name", false); ok {
		name = &n
	}
	arr, _ := o.array("member_user_ids", true)
	var ids []string
	for i, raw := range arr {
		sub := &obj{m: map[string]jsonRaw{"id": raw}, seen: map[string]bool{}, strict: o.strict, what: fmt.Sprintf("body member_user_ids[%d]", i)}
		id, ok := sub.id("id", true, caseUpper)
		if !ok {
			return 0, nil, fromField(badField("member_user_ids[%d] must be an upper-case UUID string", i))
		}
		ids = append(ids, id)
	}
	if fe := o.done(); fe != nil {
		return 0, nil, fromField(fe)
	}
	if name != nil && len([]rune(*name)) > 100 {
		return 0, nil, errf(400, "invalid_name", "Hang names can have at most 100 characters.")
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	members := []string{c.user.ID}
	seen := map[string]bool{c.user.ID: true}
	for _, id := range ids {
		if seen[id] {
			continue
		}
		if s.users[id] == nil {
			return 0, nil, errf(404, "user_not_found", "One of those people doesn't have an account any more.")
		}
		if !s.canAddToHang(c.user.ID, id) {
			return 0, nil, errf(403, "not_a_friend", "You can only add friends and people in your address book to a hang. Send them a friend invite first.")
		}
		seen[id] = true
		members = append(members, id)
	}
	now := time.Now()
	p := &Party{ID: newID(), Name: name, CreatorID: c.user.ID, CreatedAt: now, LastActivity: now, Members: members}
	s.parties[p.ID] = p
	s.seatLocked(p, c.user.ID, now, nil)
	return 200, s.partyDTO(p), nil
}

func hGetParty(c *reqCtx) (int, interface{}, *apiErr) {
	c.s.mu.Lock()
	defer c.s.mu.Unlock()
	p, e := c.memberParty()
	if e != nil {
		return 0, nil, e
	}
	return 200, c.s.partyDTO(p), nil
}

func hJoinParty(c *reqCtx) (int, interface{}, *apiErr) {
	if e := c.noBody(); e != nil {
		return 0, nil, e
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	p, e := c.memberParty()
	if e != nil {
		return 0, nil, e
	}
	s.seatLocked(p, c.user.ID, time.Now(), nil)
	s.pushPartyStateLocked(p, nil)
	return 200, s.partyDTO(p), nil
}

// ringBody reads {session_id, attempt_id} (upper case) of the answer and decline operations.
func ringBody(c *reqCtx) (string, string, *apiErr) {
	o, e := c.jsonBody()
	if e != nil {
		return "", "", e
	}
	sid, _ := o.id("session_id", true, caseUpper)
	aid, _ := o.id("attempt_id", true, caseUpper)
	if fe := o.done(); fe != nil {
		return "", "", fromField(fe)
	}
	return sid, aid, nil
}

func hAnswerRing(c *reqCtx) (int, interface{}, *apiErr) {
	sid, aid, e := ringBody(c)
	if e != nil {
		return 0, nil, e
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	p, e := c.memberParty()
	if e != nil {
		return 0, nil, e
	}
	r := p.ringFor(aid)
	if p.Live == nil || p.Live.ID != sid || r == nil || r.CalleeID != c.user.ID || r.State != "ringing" {
		return 0, nil, errf(409, "stale_ring", "That ring is over (stale ring session or attempt).")
	}
	s.seatLocked(p, c.user.ID, time.Now(), nil)
	s.pushPartyStateLocked(p, nil)
	return 200, s.partyDTO(p), nil
}

func hDeclineRing(c *reqCtx) (int, interface{}, *apiErr) {
	sid, aid, e := ringBody(c)
	if e != nil {
		return 0, nil, e
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	p, e := c.memberParty()
	if e != nil {
		return 0, nil, e
	}
	r := p.ringFor(aid)
	if p.Live == nil || p.Live.ID != sid || r == nil || r.CalleeID != c.user.ID || r.State != "ringing" {
		return 0, nil, errf(409, "stale_ring", "That ring is over (stale ring session or attempt).")
	}
	s.endRingLocked(p, r, "declined", time.Now(), nil)
	s.pushRingStateLocked(p, nil)
	return 200, map[string]bool{"ok": true}, nil
}

func hHeartbeat(c *reqCtx) (int, interface{}, *apiErr) {
	if e := c.noBody(); e != nil {
		return 0, nil, e
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	p, e := c.memberParty()
	if e != nil {
		return 0, nil, e
	}
	x := p.participant(c.user.ID)
	if x == nil {
		return 0, nil, errf(409, "not_in_session", "You're not in this hang any more.")
	}
	x.LastSeen = time.Now()
	return 200, s.partyDTO(p), nil
}

func hMute(c *reqCtx) (int, interface{}, *apiErr) {
	o, e := c.jsonBody()
	if e != nil {
		return 0, nil, e
	}
	muted, _ := o.boolean("muted", true)
	if fe := o.done(); fe != nil {
		return 0, nil, fromField(fe)
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	p, e := c.memberParty()
	if e != nil {
		return 0, nil, e
	}
	x := p.participant(c.user.ID)
	if x == nil {
		return 0, nil, errf(409, "not_in_session", "You're not in this hang any more.")
	}
	x.LastSeen = time.Now()
	if x.Muted != muted {
		x.Muted = muted
		s.pushPartyStateLocked(p, nil)
	}
	return 200, s.partyDTO(p), nil
}

func hLeave(c *reqCtx) (int, interface{}, *apiErr) {
	if e := c.noBody(); e != nil {
		return 0, nil, e
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	p, e := c.memberParty()
	if e != nil {
		return 0, nil, e
	}
	if s.removeParticipantLocked(p, c.user.ID, time.Now()) {
		s.pushPartyStateLocked(p, nil)
	}
	for _, conn := range s.userConnsLocked(c.user.ID) {
		conn.unbind(p.ID)
	}
	return 200, s.partyDTO(p), nil
}

func hAddMember(c *reqCtx) (int, interface{}, *apiErr) {
	o, e := c.jsonBody()
	if e != nil {
		return 0, nil, e
	}
	uid, _ := o.id("user_id", true, caseUpper)
	if fe := o.done(); fe != nil {
		return 0, nil, fromField(fe)
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	p, e := c.memberParty()
	if e != nil {
		return 0, nil, e
	}
	if s.users[uid] == nil {
		return 0, nil, errf(404, "user_not_found", "That person doesn't have an account any more.")
	}
	if !s.canAddToHang(c.user.ID, uid) {
		return 0, nil, errf(403, "not_a_friend", "You can only add friends and people in your address book to a hang. Send them a friend invite first.")
	}
	now := time.Now()
	if !p.isMember(uid) {
		p.Members = append(p.Members, uid)
		p.LastActivity = now
	}
	if p.Live != nil && p.participant(uid) == nil && p.ringingFor(uid) == nil {
		s.startRingLocked(p, c.user.ID, uid, now)
		s.pushRingStateLocked(p, nil)
	}
	s.pushPartyStateLocked(p, nil)
	return 200, s.partyDTO(p), nil
}

func hMessages(c *reqCtx) (int, interface{}, *apiErr) {
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	p, e := c.memberParty()
	if e != nil {
		return 0, nil, e
	}
	msgs := []chatMessageDTO{}
	for _, m := range p.Chat {
		msgs = append(msgs, s.chatMessageDTO(m))
	}
	return 200, map[string]interface{}{"messages": msgs, "revision": p.ChatRevision}, nil
}

var fakeNames = []string{"Robo Rita", "Bot Bruno", "Sim Sasha", "Auto Ada", "Mock Milo", "Fake Fern"}
var fakeCounter int64

func hAddFakeCaller(c *reqCtx) (int, interface{}, *apiErr) {
	if e := c.noBody(); e != nil {
		return 0, nil, e
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	p, e := c.memberParty()
	if e != nil {
		return 0, nil, e
	}
	if p.Live == nil {
		return 0, nil, errf(409, "no_live_session", "Fake callers join a live hang. Start or join the hang first.")
	}
	n := atomic.AddInt64(&fakeCounter, 1)
	bot := s.newUserLocked("bot", fakeNames[int(n-1)%len(fakeNames)], "")
	now := time.Now()
	p.Members = append(p.Members, bot.ID)
	p.Live.Participants = append(p.Live.Participants, &Participant{UserID: bot.ID, JoinedAt: now, LastSeen: now})
	p.LastActivity = now
	s.pushPartyStateLocked(p, nil)
	return 200, s.partyDTO(p), nil
}

func hRemoveFakeCallers(c *reqCtx) (int, interface{}, *apiErr) {
	if e := c.noBody(); e != nil {
		return 0, nil, e
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	p, e := c.memberParty()
	if e != nil {
		return 0, nil, e
	}
	isBot := func(id string) bool { u := s.users[id]; return u != nil && u.Kind == "bot" }
	kept := p.Members[:0]
	for _, m := range p.Members {
		if !isBot(m) {
			kept = append(kept, m)
		}
	}
	p.Members = kept
	if p.Live != nil {
		kp := p.Live.Participants[:0]
		for _, x := range p.Live.Participants {
			if !isBot(x.UserID) {
				kp = append(kp, x)
			}
		}
		p.Live.Participants = kp
	}
	p.LastActivity = time.Now()
	s.pushPartyStateLocked(p, nil)
	return 200, s.partyDTO(p), nil
}

// ---- health and release policy ---------------------------------------------------

func hHealth(c *reqCtx) (int, interface{}, *apiErr) {
	s := c.s
	s.mu.Lock()
	n := len(s.conns)
	s.mu.Unlock()
	return 200, map[string]interface{}{"ok": true, "service": "hovella-devserver", "version": Version, "db": "memory",
		"dev_auth": s.cfg.DevAuth, "ws_connections": n, "media_provider": "sfu"}, nil
}

func hAppVersion(c *reqCtx) (int, interface{}, *apiErr) {
	q := c.r.URL.Query()
	ch := q.Get("channel")
	if len(q["channel"]) != 1 || (ch != "testFlight" && ch != "appStore") {
		return 0, nil, errf(400, "invalid_channel", "The channel must be testFlight or appStore.")
	}
	c.s.mu.Lock()
	defer c.s.mu.Unlock()
	return 200, c.s.versions[ch], nil
}

// inviteBase is the base of invite links: the configured one, or the request's own origin.
func (c *reqCtx) inviteBase() string {
	if b := c.s.tun.InviteLinkBase; b != "" {
		return strings.TrimRight(b, "/")
	}
	scheme := "http"
	if c.r.TLS != nil {
		scheme = "https"
	}
	return scheme + "://" + c.r.Host
}

var _ = http.StatusOK
