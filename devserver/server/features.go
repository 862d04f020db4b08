package server

import (
	"bytes"
	"encoding/json"
	"fmt"
	"math"
	"strconv"
	"strings"
)

// The feature requests (WebRTC, shared music and the party games) that devserver does not run
// itself. Each request is still checked as strictly as the ones it does run (every key, its JSON
// type and its id spelling), so a client's wire mistake shows. A valid request is then answered
// by a reply that a test scripted through /_test/ws/replies, or with an "error" naming what is
// missing. Drawing strokes are one-way: they are relayed to the party's other bound sockets.

type featureField int

const (
	ffID       featureField = iota // lower-case UUID string
	ffString                       // any string
	ffUint                         // whole number 0 ... 2^64-1
	ffEnum                         // one of enum
	ffStrings                      // array of strings (may be empty)
	ffAny                          // any JSON value, null included; the key must be present
	ffPlayback                     // the music playback object
	ffOps                          // the drawing stroke objects
)

type featureKey struct {
	key      string
	kind     featureField
	optional bool
	enum     []string
}

func req(key string, kind featureField) featureKey { return featureKey{key: key, kind: kind} }
func opt(key string, kind featureField) featureKey {
	return featureKey{key: key, kind: kind, optional: true}
}
func oneOf(key string, values ...string) featureKey {
	return featureKey{key: key, kind: ffEnum, enum: values}
}

// featureRequests lists the payload of every client kind that devserver answers only by script.
var featureRequests = map[string][]featureKey{
	"rtc_offer":     {req("party_id", ffID), req("sdp", ffString)},
	"rtc_connected": {req("party_id", ffID), req("transport_generation", ffUint)},
	"rtc_answer":    {req("party_id", ffID), req("sdp", ffString), req("transport_generation", ffUint), req("offer_generation", ffUint)},
	"rtc_publish":   {req("party_id", ffID), req("sdp", ffString), req("transport_generation", ffUint), oneOf("kind", "screen")},
	"rtc_unpublish": {req("party_id", ffID), req("transport_generation", ffUint), req("track_names", ffStrings)},

	"music_start": {req("party_id", ffID), req("session_id", ffID), oneOf("provider", "spotify", "apple_music"), req("playback", ffPlayback)},
	"music_sync":  {req("party_id", ffID), req("session_id", ffID), req("playback", ffPlayback)},
	"music_command": {req("party_id", ffID), req("session_id", ffID), req("command_id", ffID),
		oneOf("action", "play", "pause", "next", "previous", "seek"), opt("position_ms", ffUint)},
	"music_end": {req("party_id", ffID), req("session_id", ffID)},

	"game_start":     {req("party_id", ffID)},
	"game_call_vote": {req("party_id", ffID), req("round_id", ffID)},
	"game_vote":      {req("party_id", ffID), req("round_id", ffID), req("vote_user_id", ffID)},
	"game_end":       {req("party_id", ffID), req("round_id", ffID)},

	"drawing_start":  {req("party_id", ffID)},
	"drawing_choose": {req("party_id", ffID), req("round_id", ffID), req("choice", ffUint)},
	"drawing_stroke": {req("party_id", ffID), req("round_id", ffID), req("turn", ffUint), req("ops", ffOps)},
	"drawing_guess":  {req("party_id", ffID), req("round_id", ffID), req("text", ffString)},
	"drawing_nudge":  {req("party_id", ffID), req("round_id", ffID)},
	"drawing_end":    {req("party_id", ffID), req("round_id", ffID)},

	"arcade_start":  {req("party_id", ffID), oneOf("game", "heads_up", "trivia", "quip", "wavelength")},
	"arcade_action": {req("party_id", ffID), req("round_id", ffID), req("action", ffAny)},
	"arcade_nudge":  {req("party_id", ffID), req("round_id", ffID)},
	"arcade_end":    {req("party_id", ffID), req("round_id", ffID)},
}

// oneWayKinds are requests without a reply.
var oneWayKinds = map[string]bool{"drawing_stroke": true}

var featureAreas = map[string]string{"rtc": "WebRTC", "music": "shared music", "game": "the imposter game",
	"drawing": "the drawing game", "arcade": "arcade games"}

func featureArea(kind string) string {
	return featureAreas[strings.SplitN(kind, "_", 2)[0]]
}

// uint reads a whole JSON number from 0 to 2^64-1 (5, 5.0 and 5e0 are whole).
func (o *obj) uint(key string, required bool) (uint64, bool) {
	v, ok := o.raw(key, required)
	if !ok {
		return 0, false
	}
	var n json.Number
	dec := json.NewDecoder(bytes.NewReader(v))
	dec.UseNumber()
	// A JSON string that spells a number decodes into json.Number too; it is not a number here.
	if err := dec.Decode(&n); err != nil || bytes.HasPrefix(bytes.TrimSpace(v), []byte(`"`)) {
		o.fail("%s key %q must be an unsigned integer", o.what, key)
		return 0, false
	}
	if u, err := strconv.ParseUint(n.String(), 10, 64); err == nil {
		return u, true
	}
	f, err := n.Float64()
	if err != nil || f != math.Trunc(f) || f < 0 || f >= 18446744073709551616.0 {
		o.fail("%s key %q must be an unsigned integer, got %s", o.what, key, n.String())
		return 0, false
	}
	return uint64(f), true
}

// nullable reads a key that must be present and may be null (the music playback's optional
// values are written as null, never left out). It reports the value and whether it is non-null.
func (o *obj) nullable(key string) (json.RawMessage, bool) {
	o.seen[key] = true
	v, ok := o.m[key]
	if !ok {
		if o.strict {
			o.fail("%s key %q is required (write null when it has no value)", o.what, key)
		}
		return nil, false
	}
	if string(bytes.TrimSpace(v)) == "null" {
		return nil, false
	}
	return v, true
}

func (o *obj) stringArray(key string, required bool) {
	a, ok := o.array(key, required)
	if !ok {
		return
	}
	for i, e := range a {
		var s string
		if json.Unmarshal(e, &s) != nil {
			o.fail("%s key %q: element %d must be a string", o.what, key, i)
			return
		}
	}
}

// nested reads the object under key with its own strict reader; failures are reported on o.
func (o *obj) nested(key string, raw json.RawMessage, check func(n *obj)) {
	n, fe := parseObj(raw, o.strict, fmt.Sprintf("%s key %q", o.what, key))
	if fe != nil {
		o.fail("%s", fe.Message)
		return
	}
	check(n)
	if fe := n.done(); fe != nil {
		o.fail("%s", fe.Message)
	}
}

func checkPlayback(p *obj) {
	p.str("track_uri", true)
	p.str("track_name", true)
	p.str("artist_name", true)
	if v, ok := p.nullable("album_name"); ok {
		var s string
		if json.Unmarshal(v, &s) != nil {
			p.fail("%s key \"album_name\" must be a string or null", p.what)
		}
	}
	if _, ok := p.nullable("duration_ms"); ok {
		p.uint("duration_ms", true)
	}
	if v, ok := p.nullable("isrc"); ok {
		var s string
		if json.Unmarshal(v, &s) != nil {
			p.fail("%s key \"isrc\" must be a string or null", p.what)
		}
	}
	if v, ok := p.nullable("artwork_url"); ok {
		var s string
		if json.Unmarshal(v, &s) != nil || !(strings.HasPrefix(s, "http://") || strings.HasPrefix(s, "https://")) {
			p.fail("%s key \"artwork_url\" must be an absolute http(s) URL or null", p.what)
		}
	}
	p.stringArray("queue_uris", true)
	p.uint("progress_ms", true)
	p.boolean("is_playing", true)
}

func checkStrokeOp(op *obj) {
	op.str("t", true)
	op.uint("id", false)
	op.uint("c", false)
	op.uint("w", false)
	if a, ok := op.array("p", false); ok {
		for i, e := range a {
			var n json.Number
			dec := json.NewDecoder(bytes.NewReader(e))
			dec.UseNumber()
			if dec.Decode(&n) != nil || bytes.HasPrefix(bytes.TrimSpace(e), []byte(`"`)) {
				op.fail("%s key \"p\": element %d must be an unsigned integer", op.what, i)
				return
			}
			if _, err := strconv.ParseUint(n.String(), 10, 64); err != nil {
				op.fail("%s key \"p\": element %d must be an unsigned integer, got %s", op.what, i, n.String())
				return
			}
		}
	}
}

// checkFeaturePayload validates a feature request; it returns the request's payload object and
// its party id, or an error text.
func checkFeaturePayload(kind string, raw json.RawMessage, strict bool) (*obj, string, string) {
	o, fe := objFromRaw(raw, strict)
	if fe != nil {
		return nil, "", kind + ": " + fe.Message
	}
	var pid string
	for _, k := range featureRequests[kind] {
		switch k.kind {
		case ffID:
			id, _ := o.id(k.key, !k.optional, caseLower)
			if k.key == "party_id" {
				pid = id
			}
		case ffString:
			o.str(k.key, !k.optional)
		case ffUint:
			o.uint(k.key, !k.optional)
		case ffEnum:
			if s, ok := o.str(k.key, !k.optional); ok {
				found := false
				for _, e := range k.enum {
					found = found || e == s
				}
				if !found {
					o.fail("payload key %q must be one of %s, got %q", k.key, strings.Join(quoteAll(k.enum), ", "), s)
				}
			}
		case ffStrings:
			o.stringArray(k.key, !k.optional)
		case ffAny:
			o.seen[k.key] = true
			if _, ok := o.m[k.key]; !ok {
				o.fail("payload key %q is required", k.key)
			}
		case ffPlayback:
			if v, ok := o.raw(k.key, true); ok {
				o.nested(k.key, v, checkPlayback)
			}
		case ffOps:
			if a, ok := o.array(k.key, true); ok {
				for i, e := range a {
					o.nested(fmt.Sprintf("%s[%d]", k.key, i), e, checkStrokeOp)
				}
			}
		}
	}
	if fe := o.done(); fe != nil {
		return nil, "", kind + ": " + fe.Message
	}
	return o, pid, ""
}

// ScriptedReply answers requests of one feature kind; see README.md (POST /_test/ws/replies).
type ScriptedReply struct {
	ID        int64           `json:"id"`
	Kind      string          `json:"kind"`
	UserID    string          `json:"user_id,omitempty"`
	ReplyKind string          `json:"reply_kind"`
	Payload   json.RawMessage `json:"payload,omitempty"`
	Echo      []string        `json:"echo,omitempty"`
	Times     int             `json:"times"`
	Used      int             `json:"used"`
}

func (r *ScriptedReply) validate() string {
	if _, ok := featureRequests[r.Kind]; !ok {
		return fmt.Sprintf("kind %q cannot be scripted; scriptable kinds are the WebRTC, music and game requests", r.Kind)
	}
	if oneWayKinds[r.Kind] {
		return fmt.Sprintf("%q is one-way: devserver relays it and never answers it", r.Kind)
	}
	if r.ReplyKind == "" {
		return "reply_kind is required"
	}
	payload := bytes.TrimSpace(r.Payload)
	if len(payload) > 0 && !json.Valid(payload) {
		return "payload is not valid JSON"
	}
	if len(r.Echo) > 0 && len(payload) > 0 && string(payload) != "null" && payload[0] != '{' {
		return "echo needs an object payload (or none)"
	}
	for _, k := range r.Echo {
		known := false
		for _, f := range featureRequests[r.Kind] {
			known = known || f.key == k
		}
		if !known {
			return fmt.Sprintf("echo key %q is not a payload key of %q", k, r.Kind)
		}
	}
	if r.Times == 0 {
		r.Times = 1
	}
	if r.Times < -1 {
		return "times must be -1 (every match) or positive"
	}
	r.UserID = strings.ToLower(r.UserID)
	return ""
}

// takeScriptedReply returns the first scripted reply for (user, kind), counting one use.
func (s *Server) takeScriptedReply(uid, kind string) *ScriptedReply {
	s.mu.Lock()
	defer s.mu.Unlock()
	for i, r := range s.replies {
		if r.Kind == kind && (r.UserID == "" || r.UserID == uid) {
			r.Used++
			if r.Times > 0 && r.Used >= r.Times {
				s.replies = append(s.replies[:i:i], s.replies[i+1:]...)
			}
			cp := *r
			return &cp
		}
	}
	return nil
}

// scriptedPayload builds the reply payload: the scripted one, plus each echoed request key that
// it does not set itself.
func (r *ScriptedReply) scriptedPayload(request *obj) interface{} {
	raw := bytes.TrimSpace(r.Payload)
	if len(r.Echo) == 0 {
		if len(raw) == 0 || string(raw) == "null" {
			return nil
		}
		return json.RawMessage(raw)
	}
	m := map[string]json.RawMessage{}
	if len(raw) > 0 && string(raw) != "null" {
		json.Unmarshal(raw, &m)
	}
	for _, k := range r.Echo {
		if _, set := m[k]; set {
			continue
		}
		if v, ok := request.m[k]; ok {
			m[k] = v
		}
	}
	return m
}

// featureRequest checks a feature request and answers it by script (or relays a stroke).
func (c *wsConn) featureRequest(env inEnvelope) (string, interface{}, string) {
	s := c.s
	o, pid, msg := checkFeaturePayload(env.kind, env.payload, s.strict())
	if msg != "" {
		return "", nil, msg
	}
	s.mu.Lock()
	p, msg := c.party(pid)
	if msg != "" {
		s.mu.Unlock()
		return "", nil, msg
	}
	if oneWayKinds[env.kind] {
		relayed, refused := s.strokeLocked(p, c.userID, o)
		if relayed > 0 {
			// Another member's strokes carry the same four keys as the sender wrote them (the ops
			// up to the first one refused); the sender's own sockets (the drawer's canvas) never
			// get them back.
			relay := map[string]json.RawMessage{}
			for _, k := range []string{"party_id", "round_id", "turn", "ops"} {
				relay[k] = o.m[k]
			}
			if refused != nil {
				ops, _ := o.array("ops", true)
				relay["ops"] = marshal(ops[:relayed])
			}
			for _, x := range s.conns {
				if x.userID != c.userID && x.isBound(p.ID) {
					x.push(env.kind, relay)
				}
			}
		}
		s.mu.Unlock()
		if refused == nil {
			return "", nil, ""
		}
		if refused.code == "" {
			return "", nil, refused.msg
		}
		return "error", map[string]string{"message": refused.msg, "code": refused.code}, ""
	}
	s.mu.Unlock()
	r := s.takeScriptedReply(c.userID, env.kind)
	if r == nil && strings.HasPrefix(env.kind, "music_") {
		return s.musicRequest(c, env.kind, pid, o)
	}
	if r == nil && strings.HasPrefix(env.kind, "rtc_") {
		// A scripted reply wins, so tests can still fake any answer; otherwise the forwarding unit runs it.
		return s.rtcRequest(c, env.kind, pid, o)
	}
	if r == nil && isGameKind(env.kind) {
		return s.gameRequest(c, env.kind, pid, o)
	}
	if r == nil {
		return "", nil, fmt.Sprintf("%q has no scripted reply: devserver does not run %s itself; script one with POST /_test/ws/replies",
			env.kind, featureArea(env.kind))
	}
	return r.ReplyKind, r.scriptedPayload(o), ""
}
