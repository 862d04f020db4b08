package server

import (
	"bytes"
	"crypto/rand"
	"encoding/base64"
	"encoding/hex"
	"encoding/json"
	"fmt"
	"math"
	"regexp"
	"sort"
	"strings"
	"time"
	"unicode"
	"unicode/utf8"
)

// ---- identifiers, tokens, dates -------------------------------------------------------------

var (
	uuidAny   = regexp.MustCompile(`^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$`)
	uuidLower = regexp.MustCompile(`^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$`)
	uuidUpper = regexp.MustCompile(`^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$`)
	// Invite tokens: the alphabet and length range of the invite-link parser.
	inviteTokenRe = regexp.MustCompile(`^[A-Za-z0-9_-]{6,128}$`)
)

// newID returns a random (version 4) UUID in lower case, the server's spelling of every id.
func newID() string {
	var b [16]byte
	if _, err := rand.Read(b[:]); err != nil {
		panic(err)
	}
	b[6] = (b[6] & 0x0f) | 0x40
	b[8] = (b[8] & 0x3f) | 0x80
	h := hex.EncodeToString(b[:])
	return h[0:8] + "-" + h[8:12] + "-" + h[12:16] + "-" + h[16:20] + "-" + h[20:32]
}

// randomToken returns n random bytes as unpadded base64url text ([A-Za-z0-9_-]).
func randomToken(n int) string {
	b := make([]byte, n)
	if _, err := rand.Read(b); err != nil {
		panic(err)
	}
	return base64.RawURLEncoding.EncodeToString(b)
}

// Case rules for ids: which spelling a field must have.
type idCase int

const (
	caseLower idCase = iota // path ids and signaling ids
	caseUpper               // body ids of the REST client (standard UUID encoder), signaling attempt ids
	caseAny
)

func (c idCase) String() string {
	switch c {
	case caseLower:
		return "a lower-case UUID"
	case caseUpper:
		return "an upper-case UUID"
	}
	return "a UUID"
}

// checkID tests an id's spelling; with strict off any case is accepted. Returns the lower-case id.
func checkID(s string, c idCase, strict bool) (string, bool) {
	if !uuidAny.MatchString(s) {
		return "", false
	}
	if strict {
		switch c {
		case caseLower:
			if !uuidLower.MatchString(s) {
				return "", false
			}
		case caseUpper:
			if !uuidUpper.MatchString(s) {
				return "", false
			}
		}
	}
	return strings.ToLower(s), true
}

// Dates go out in UTC with milliseconds ("2024-05-01T10:20:30.123Z").
func rfc3339(t time.Time) string { return t.UTC().Format("2006-01-02T15:04:05.000Z") }

func nowMS(t time.Time) int64 { return t.UnixNano() / int64(time.Millisecond) }

// ---- JSON output ----------------------------------------------------------------------------

func marshal(v interface{}) []byte {
	var buf bytes.Buffer
	enc := json.NewEncoder(&buf)
	enc.SetEscapeHTML(false)
	if err := enc.Encode(v); err != nil {
		panic(err)
	}
	return bytes.TrimRight(buf.Bytes(), "\n")
}

// ---- strict JSON object reader --------------------------------------------------------------

// fieldErr is a validation failure: the error code and a sentence naming the field.
type fieldErr struct {
	Code    string
	Message string
}

func (e *fieldErr) Error() string { return e.Message }

func badField(format string, args ...interface{}) *fieldErr {
	return &fieldErr{Code: "invalid_request", Message: fmt.Sprintf(format, args...)}
}

// obj reads one JSON object field by field. The first problem is kept; later reads are no-ops.
// With strict on, keys that the operation does not define and nulls in optional keys are
// refused (the client omits absent optionals).
type obj struct {
	m      map[string]json.RawMessage
	seen   map[string]bool
	err    *fieldErr
	strict bool
	what   string // "body" or "payload"
}

func parseObj(data []byte, strict bool, what string) (*obj, *fieldErr) {
	data = bytes.TrimSpace(data)
	if len(data) == 0 {
		return nil, badField("%s is empty; a JSON object is required", what)
	}
	if !utf8.Valid(data) {
		return nil, badField("%s is not valid UTF-8", what)
	}
	if data[0] != '{' {
		var v interface{}
		if err := json.Unmarshal(data, &v); err != nil {
			return nil, &fieldErr{"malformed_json", fmt.Sprintf("%s is not valid JSON: %v", what, err)}
		}
		return nil, badField("%s must be a JSON object", what)
	}
	var m map[string]json.RawMessage
	dec := json.NewDecoder(bytes.NewReader(data))
	if err := dec.Decode(&m); err != nil {
		return nil, &fieldErr{"malformed_json", fmt.Sprintf("%s is not valid JSON: %v", what, err)}
	}
	if dec.More() {
		return nil, &fieldErr{"malformed_json", fmt.Sprintf("%s has trailing data after the JSON object", what)}
	}
	return &obj{m: m, seen: map[string]bool{}, strict: strict, what: what}, nil
}

func objFromRaw(raw json.RawMessage, strict bool) (*obj, *fieldErr) {
	if len(raw) == 0 || string(raw) == "null" {
		return nil, badField("payload is missing; a JSON object is required")
	}
	return parseObj(raw, strict, "payload")
}

func (o *obj) fail(format string, args ...interface{}) {
	if o.err == nil {
		o.err = badField(format, args...)
	}
}

// raw returns the value of key; present is false when missing (or null for an optional key).
func (o *obj) raw(key string, required bool) (json.RawMessage, bool) {
	o.seen[key] = true
	v, ok := o.m[key]
	if !ok {
		if required {
			o.fail("%s key %q is required", o.what, key)
		}
		return nil, false
	}
	if string(bytes.TrimSpace(v)) == "null" {
		if required {
			o.fail("%s key %q must not be null", o.what, key)
		} else if o.strict {
			o.fail("%s key %q is null; leave an absent optional key out", o.what, key)
		}
		return nil, false
	}
	return v, true
}

func (o *obj) str(key string, required bool) (string, bool) {
	v, ok := o.raw(key, required)
	if !ok {
		return "", false
	}
	var s string
	if err := json.Unmarshal(v, &s); err != nil {
		o.fail("%s key %q must be a string", o.what, key)
		return "", false
	}
	return s, true
}

func (o *obj) boolean(key string, required bool) (bool, bool) {
	v, ok := o.raw(key, required)
	if !ok {
		return false, false
	}
	var b bool
	if err := json.Unmarshal(v, &b); err != nil {
		o.fail("%s key %q must be a boolean", o.what, key)
		return false, false
	}
	return b, true
}

func (o *obj) number(key string, required bool) (float64, bool) {
	v, ok := o.raw(key, required)
	if !ok {
		return 0, false
	}
	var f float64
	if err := json.Unmarshal(v, &f); err != nil {
		o.fail("%s key %q must be a number", o.what, key)
		return 0, false
	}
	return f, true
}

// integer reads a whole JSON number within int64 (5, 5.0 and 5e0 are whole).
func (o *obj) integer(key string, required bool) (int64, bool) {
	v, ok := o.raw(key, required)
	if !ok {
		return 0, false
	}
	// json.Number also takes a string holding digits ("6"); the wire wants a JSON number.
	if t := bytes.TrimSpace(v); len(t) == 0 || (t[0] != '-' && (t[0] < '0' || t[0] > '9')) {
		o.fail("%s key %q must be an integer", o.what, key)
		return 0, false
	}
	var n json.Number
	dec := json.NewDecoder(bytes.NewReader(v))
	dec.UseNumber()
	if err := dec.Decode(&n); err != nil {
		o.fail("%s key %q must be an integer", o.what, key)
		return 0, false
	}
	if i, err := n.Int64(); err == nil {
		return i, true
	}
	f, err := n.Float64()
	if err != nil || f != math.Trunc(f) || f > math.MaxInt64 || f < math.MinInt64 {
		o.fail("%s key %q must be a whole number", o.what, key)
		return 0, false
	}
	return int64(f), true
}

func (o *obj) id(key string, required bool, c idCase) (string, bool) {
	s, ok := o.str(key, required)
	if !ok {
		return "", false
	}
	id, good := checkID(s, c, o.strict)
	if !good {
		o.fail("%s key %q must be %s, got %q", o.what, key, c, s)
		return "", false
	}
	return id, true
}

func (o *obj) array(key string, required bool) ([]json.RawMessage, bool) {
	v, ok := o.raw(key, required)
	if !ok {
		return nil, false
	}
	var a []json.RawMessage
	if err := json.Unmarshal(v, &a); err != nil || a == nil {
		o.fail("%s key %q must be an array", o.what, key)
		return nil, false
	}
	return a, true
}

// done reports the first problem, or a key the operation does not define (strict mode).
func (o *obj) done() *fieldErr {
	if o.err != nil {
		return o.err
	}
	if o.strict {
		var extra []string
		for k := range o.m {
			if !o.seen[k] {
				extra = append(extra, k)
			}
		}
		if len(extra) > 0 {
			sort.Strings(extra)
			return &fieldErr{"unknown_field", fmt.Sprintf("%s has unknown key(s) %s", o.what, strings.Join(quoteAll(extra), ", "))}
		}
	}
	return nil
}

func quoteAll(s []string) []string {
	out := make([]string, len(s))
	for i, x := range s {
		out[i] = fmt.Sprintf("%q", x)
	}
	return out
}

// ---- chat text rules -----------------------------------------------------------

func checkChatText(body string) string {
	if strings.TrimSpace(body) == "" {
		return "Enter a message first"
	}
	if strings.ContainsRune(body, 0) {
		return "Messages cannot contain U+0000"
	}
	if utf8.RuneCountInString(body) > 1000 {
		return "Messages can contain at most 1,000 Unicode characters"
	}
	if len(body) > 4000 {
		return "Messages can use at most 4,000 UTF-8 bytes"
	}
	return ""
}

// checkDisplayName trims a display name and checks it: 1 to 64 characters, none of them a
// control character (U+0000 and the rest of Cc would reach every other member's screen).
func checkDisplayName(name string) (string, *apiErr) {
	name = strings.TrimSpace(name)
	if name == "" || utf8.RuneCountInString(name) > 64 {
		return "", errf(400, "invalid_display_name", "Names must have 1 to 64 characters.")
	}
	for _, r := range name {
		if unicode.IsControl(r) {
			return "", errf(400, "invalid_display_name", "Names can't contain control characters (found U+%04X).", r)
		}
	}
	return name, nil
}
