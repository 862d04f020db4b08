package server

import (
	"sort"
	"strings"
	"time"
)

// The in-memory state of the back end. Everything here is guarded by Server.mu.

type User struct {
	ID          string
	Kind        string // "user" (phone sign-in), "dev" (development sign-in), "guest", "bot"
	DisplayName string
	Phone       string // E.164 or ""
	// PhoneVerified: the number came from a code sign-in (or the control API). A number only
	// claimed with PUT /v1/me/phone is shown to its claimer but grants nothing that belongs to
	// the number: pending invites, contact matches, or the account a code sign-in lands in.
	PhoneVerified bool
	CreatedAt     time.Time
	Contacts      []contactEntry
	SyncedAt      time.Time
}

type contactEntry struct {
	Phone string
	Name  string
}

type Session struct {
	Token     string
	UserID    string
	ExpiresAt time.Time
	CreatedAt time.Time
}

type Participant struct {
	UserID   string
	JoinedAt time.Time
	Muted    bool
	LastSeen time.Time
}

type LiveSession struct {
	ID           string
	StartedAt    time.Time
	Participants []*Participant
}

type Ring struct {
	AttemptID  string
	PartyID    string
	SessionID  string
	CallerID   string
	CalleeID   string
	Generation int64
	State      string // ringing, declined, timeout, answered, cancelled
	ExpiresAt  time.Time
	timer      *time.Timer
}

type ChatMessage struct {
	ID         string
	PartyID    string
	SessionID  string
	SenderID   string
	SenderName string
	Kind       string
	Body       string
	AssetID    string
	Revision   uint64
	CreatedAt  time.Time
	// OperationID is the sender's id for the send, kept for idempotence while the message is
	// in the history.
	OperationID string
}

type chatCleared struct {
	PartyID   string
	ClearedBy string
	ClearedAt time.Time
	Revision  uint64
}

type Party struct {
	ID           string
	Name         *string
	CreatorID    string
	CreatedAt    time.Time
	LastActivity time.Time
	Members      []string
	Live         *LiveSession
	Rings        []*Ring          // ring entries of the current live session, oldest first
	ringGen      map[string]int64 // per callee: last generation handed out in this party
	Chat         []*ChatMessage
	ChatRevision uint64
	chatOps      map[string]*ChatMessage // sender + "/" + operation id
	clearOps     map[string]chatCleared
	clearOrder   []string                // keys of clearOps, oldest first
	chatBudget   map[string]*tokenBucket // per member: messages they may send
	music        *partyMusic
}

type PartyInvite struct {
	ID          string
	Token       string
	PartyID     string
	InviterID   string
	TargetName  string
	TargetPhone string
	ExpiresAt   time.Time
	CreatedAt   time.Time
	AcceptedBy  map[string]bool   // pending-invite accepts by user
	Redemptions map[string]string // redemption id -> user id
}

type FriendInvite struct {
	ID        string
	Token     string
	InviterID string
	ExpiresAt time.Time
}

type Device struct {
	InstallationID string // upper case as registered
	Token          string
	Kind           string
	Platform       string
	UserID         string
	RegisteredAt   time.Time
}

type Asset struct {
	ID            string
	OwnerID       string
	DeclarationID string
	Kind          string
	Mime          string
	Bytes         int64
	Blurhash      *string
	Width         *int64
	Height        *int64
	State         string // "pending", "ready"
	SHA256        string
	CreatedAt     time.Time
	Path          string // the blob file once ready
	UploadToken   string
	DownloadToken string
	Multipart     map[string]*multipartUpload
	chatTokens    map[string]time.Time // download tokens handed out with chat messages -> expiry
}

type multipartUpload struct {
	ID        string
	PartSize  int64
	PartCount int64
	Parts     map[int64]string // part number -> file
	ETags     map[int64]string
	// completing: the parts are being joined; they cannot change meanwhile.
	completing bool
	created    int64 // order of creation among the server's uploads
}

// ---- queries -----------------------------------------------------------------------------

func (p *Party) isMember(uid string) bool {
	for _, m := range p.Members {
		if m == uid {
			return true
		}
	}
	return false
}

func (p *Party) participant(uid string) *Participant {
	if p.Live == nil {
		return nil
	}
	for _, x := range p.Live.Participants {
		if x.UserID == uid {
			return x
		}
	}
	return nil
}

func (p *Party) ringFor(attemptID string) *Ring {
	for _, r := range p.Rings {
		if r.AttemptID == attemptID {
			return r
		}
	}
	return nil
}

func (p *Party) ringingFor(callee string) *Ring {
	for _, r := range p.Rings {
		if r.CalleeID == callee && r.State == "ringing" {
			return r
		}
	}
	return nil
}

// label is the party's name, or its members' names joined by ", " (without the viewer).
func (s *Server) partyLabel(p *Party, viewer string) string {
	if p.Name != nil && *p.Name != "" {
		return *p.Name
	}
	var names []string
	for _, m := range p.Members {
		if m == viewer {
			continue
		}
		if u := s.users[m]; u != nil {
			names = append(names, u.DisplayName)
		}
	}
	if len(names) == 0 {
		return "Just you"
	}
	return strings.Join(names, ", ")
}

func (s *Server) displayName(uid string) string {
	if u := s.users[uid]; u != nil {
		return u.DisplayName
	}
	return ""
}

func (s *Server) areFriends(a, b string) bool { return s.friends[a][b] }

// canAddToHang: a can put b in a hang (and so ring b) when they are friends, or when b's verified
// number is in a's uploaded address book: those are the people the app offers a user as "People you
// may know", and the first hang of a new account, who has no friends yet, is made with them. A user
// whose number a does not hold stays out of reach.
func (s *Server) canAddToHang(a, b string) bool {
	if s.areFriends(a, b) {
		return true
	}
	other := s.users[b]
	return other != nil && other.PhoneVerified && s.userByPhone(other.Phone) == other && s.contactHolders[other.Phone][a]
}

func (s *Server) makeFriends(a, b string) {
	if a == b {
		return
	}
	if s.friends[a] == nil {
		s.friends[a] = map[string]bool{}
	}
	if s.friends[b] == nil {
		s.friends[b] = map[string]bool{}
	}
	if s.friends[a][b] {
		return
	}
	s.friends[a][b] = true
	s.friends[b][a] = true
	s.pushFriendAddedLocked(a, b)
	s.pushFriendAddedLocked(b, a)
}

// pushFriendAddedLocked tells every socket of uid that friend is now its friend, so that a friendship made on
// another device (a link accepted elsewhere) shows without a refresh.
func (s *Server) pushFriendAddedLocked(uid, friend string) {
	payload := map[string]interface{}{"friend_user_id": friend, "friend_display_name": s.displayName(friend)}
	for _, c := range s.userConnsLocked(uid) {
		c.push("friend_added", payload)
	}
}

// userByPhone is the account whose verified number is e164, or nil.
func (s *Server) userByPhone(e164 string) *User {
	if e164 == "" {
		return nil
	}
	return s.phoneOwners[e164]
}

// devUserByPhone is userByPhone, or else the oldest account that claimed the number without
// verifying it. Only the development routes use it: there sign-in itself is unverified.
func (s *Server) devUserByPhone(e164 string) *User {
	if u := s.userByPhone(e164); u != nil {
		return u
	}
	var found *User
	for _, u := range s.users {
		if u.Phone == e164 && (found == nil || u.CreatedAt.Before(found.CreatedAt)) {
			found = u
		}
	}
	return found
}

// contactCost is what the server counts an uploaded contact as holding: its strings and the
// entry's share of the list and the index.
func contactCost(entries []contactEntry) int64 {
	n := int64(0)
	for _, ce := range entries {
		n += 256 + int64(len(ce.Phone)+len(ce.Name))
	}
	return n
}

// setContactsLocked replaces u's uploaded contacts and the index of who holds which number.
func (s *Server) setContactsLocked(u *User, entries []contactEntry) {
	s.contactBytes += contactCost(entries) - contactCost(u.Contacts)
	for _, ce := range u.Contacts {
		if h := s.contactHolders[ce.Phone]; h != nil {
			delete(h, u.ID)
			if len(h) == 0 {
				delete(s.contactHolders, ce.Phone)
			}
		}
	}
	u.Contacts = entries
	for _, ce := range entries {
		h := s.contactHolders[ce.Phone]
		if h == nil {
			h = map[string]bool{}
			s.contactHolders[ce.Phone] = h
		}
		h[u.ID] = true
	}
}

// commonCount counts the keys two sets share, walking the smaller one.
func commonCount(a, b map[string]bool) int {
	if len(a) > len(b) {
		a, b = b, a
	}
	n := 0
	for k := range a {
		if b[k] {
			n++
		}
	}
	return n
}

func (s *Server) partiesOf(uid string) []*Party {
	var out []*Party
	for _, p := range s.parties {
		if p.isMember(uid) {
			out = append(out, p)
		}
	}
	// Live parties first, then by last activity, newest first; ties by id for stability.
	sort.Slice(out, func(i, j int) bool {
		li, lj := out[i].Live != nil, out[j].Live != nil
		if li != lj {
			return li
		}
		if !out[i].LastActivity.Equal(out[j].LastActivity) {
			return out[i].LastActivity.After(out[j].LastActivity)
		}
		return out[i].ID < out[j].ID
	})
	return out
}

// ---- DTOs (the wire record keys) -----------------------------------------------------------

type userDTO struct {
	ID          string  `json:"id"`
	Kind        string  `json:"kind"`
	DisplayName string  `json:"display_name"`
	Phone       *string `json:"phone_e164,omitempty"`
	CreatedAt   string  `json:"created_at"`
}

type sessionDTO struct {
	Token     string  `json:"token"`
	User      userDTO `json:"user"`
	ExpiresAt string  `json:"expires_at"`
}

type memberDTO struct {
	UserID      string `json:"user_id"`
	DisplayName string `json:"display_name"`
}

type participantDTO struct {
	UserID      string `json:"user_id"`
	DisplayName string `json:"display_name"`
	JoinedAt    string `json:"joined_at"`
	Muted       bool   `json:"muted"`
}

type callSessionDTO struct {
	ID           string           `json:"id"`
	PartyID      string           `json:"party_id"`
	StartedAt    string           `json:"started_at"`
	Participants []participantDTO `json:"participants"`
}

type partyDTO struct {
	ID             string          `json:"id"`
	Name           *string         `json:"name,omitempty"`
	Members        []memberDTO     `json:"members"`
	CreatorUserID  string          `json:"creator_user_id"`
	CreatedAt      string          `json:"created_at"`
	LiveSession    *callSessionDTO `json:"live_session,omitempty"`
	LastActivityAt string          `json:"last_activity_at"`
}

type ringEventDTO struct {
	PartyID           string `json:"party_id"`
	SessionID         string `json:"session_id"`
	AttemptID         string `json:"attempt_id"`
	Generation        int64  `json:"generation"`
	PartyName         string `json:"party_name"`
	CallerUserID      string `json:"caller_user_id"`
	CallerDisplayName string `json:"caller_display_name"`
	ExpiresInSecs     int64  `json:"expires_in_secs"`
	ExpiresAt         string `json:"expires_at"`
}

type ringCancelDTO struct {
	PartyID   string `json:"party_id"`
	SessionID string `json:"session_id,omitempty"`
	AttemptID string `json:"attempt_id"`
	Reason    string `json:"reason"`
}

type ringEntryDTO struct {
	UserID      string `json:"user_id"`
	AttemptID   string `json:"attempt_id"`
	DisplayName string `json:"display_name"`
	State       string `json:"state"`
	Generation  int64  `json:"generation"`
	ExpiresAt   string `json:"expires_at"`
}

type ringStateDTO struct {
	PartyID   string         `json:"party_id"`
	SessionID string         `json:"session_id,omitempty"`
	Rings     []ringEntryDTO `json:"rings"`
	Incoming  *ringEventDTO  `json:"incoming,omitempty"`
}

type attachmentDTO struct {
	AssetID       string  `json:"asset_id"`
	Kind          string  `json:"kind"`
	Mime          string  `json:"mime"`
	Bytes         *int64  `json:"bytes,omitempty"`
	Blurhash      *string `json:"blurhash,omitempty"`
	Width         *int64  `json:"width,omitempty"`
	Height        *int64  `json:"height,omitempty"`
	DownloadURL   string  `json:"download_url"`
	DownloadToken string  `json:"download_token"`
}

type chatMessageDTO struct {
	ID                string         `json:"id"`
	Kind              string         `json:"kind"`
	Body              string         `json:"body"`
	Attachment        *attachmentDTO `json:"attachment,omitempty"`
	Revision          uint64         `json:"revision"`
	PartyID           string         `json:"party_id"`
	SessionID         string         `json:"session_id"`
	SenderUserID      string         `json:"sender_user_id"`
	SenderDisplayName string         `json:"sender_display_name"`
	CreatedAt         string         `json:"created_at"`
}

type chatClearedDTO struct {
	PartyID         string `json:"party_id"`
	ClearedByUserID string `json:"cleared_by_user_id,omitempty"`
	ClearedAt       string `json:"cleared_at"`
	Revision        uint64 `json:"revision"`
}

type assetDTO struct {
	ID        string  `json:"id"`
	Kind      string  `json:"kind"`
	Mime      string  `json:"mime"`
	Bytes     *int64  `json:"bytes,omitempty"`
	SHA256    *string `json:"sha256,omitempty"`
	Blurhash  *string `json:"blurhash,omitempty"`
	Width     *int64  `json:"width,omitempty"`
	Height    *int64  `json:"height,omitempty"`
	State     string  `json:"state"`
	CreatedAt string  `json:"created_at"`
}

func (s *Server) userDTO(u *User) userDTO {
	d := userDTO{ID: u.ID, Kind: u.Kind, DisplayName: u.DisplayName, CreatedAt: rfc3339(u.CreatedAt)}
	if u.Phone != "" {
		ph := u.Phone
		d.Phone = &ph
	}
	return d
}

func (s *Server) partyDTO(p *Party) partyDTO {
	d := partyDTO{ID: p.ID, Name: p.Name, Members: []memberDTO{}, CreatorUserID: p.CreatorID,
		CreatedAt: rfc3339(p.CreatedAt), LastActivityAt: rfc3339(p.LastActivity)}
	for _, m := range p.Members {
		d.Members = append(d.Members, memberDTO{UserID: m, DisplayName: s.displayName(m)})
	}
	if p.Live != nil {
		cs := &callSessionDTO{ID: p.Live.ID, PartyID: p.ID, StartedAt: rfc3339(p.Live.StartedAt), Participants: []participantDTO{}}
		for _, x := range p.Live.Participants {
			cs.Participants = append(cs.Participants, participantDTO{UserID: x.UserID, DisplayName: s.displayName(x.UserID),
				JoinedAt: rfc3339(x.JoinedAt), Muted: x.Muted})
		}
		d.LiveSession = cs
	}
	return d
}

func (s *Server) ringEventDTO(r *Ring, now time.Time) ringEventDTO {
	p := s.parties[r.PartyID]
	secs := int64(0)
	if rem := r.ExpiresAt.Sub(now); rem > 0 {
		secs = int64((rem + time.Second - 1) / time.Second)
	}
	return ringEventDTO{PartyID: r.PartyID, SessionID: r.SessionID, AttemptID: r.AttemptID, Generation: r.Generation,
		PartyName: s.partyLabel(p, r.CalleeID), CallerUserID: r.CallerID, CallerDisplayName: s.displayName(r.CallerID),
		ExpiresInSecs: secs, ExpiresAt: rfc3339(r.ExpiresAt)}
}

func (s *Server) ringStateDTO(p *Party, viewer string, now time.Time) ringStateDTO {
	d := ringStateDTO{PartyID: p.ID, Rings: []ringEntryDTO{}}
	if p.Live != nil {
		d.SessionID = p.Live.ID
	}
	for _, r := range p.Rings {
		d.Rings = append(d.Rings, ringEntryDTO{UserID: r.CalleeID, AttemptID: r.AttemptID, DisplayName: s.displayName(r.CalleeID),
			State: r.State, Generation: r.Generation, ExpiresAt: rfc3339(r.ExpiresAt)})
		if r.CalleeID == viewer && r.State == "ringing" {
			ev := s.ringEventDTO(r, now)
			d.Incoming = &ev
		}
	}
	return d
}

func (s *Server) chatMessageDTO(m *ChatMessage) chatMessageDTO {
	d := chatMessageDTO{ID: m.ID, Kind: m.Kind, Body: m.Body, Revision: m.Revision, PartyID: m.PartyID, SessionID: m.SessionID,
		SenderUserID: m.SenderID, SenderDisplayName: m.SenderName, CreatedAt: rfc3339(m.CreatedAt)}
	if m.AssetID != "" {
		if a := s.assets[m.AssetID]; a != nil {
			b := a.Bytes
			d.Attachment = &attachmentDTO{AssetID: a.ID, Kind: a.Kind, Mime: a.Mime, Bytes: &b, Blurhash: a.Blurhash,
				Width: a.Width, Height: a.Height, DownloadURL: "/v1/assets/" + a.ID + "/blob", DownloadToken: s.attachmentTokenLocked(a, time.Now())}
		}
	}
	return d
}

func assetToDTO(a *Asset) assetDTO {
	d := assetDTO{ID: a.ID, Kind: a.Kind, Mime: a.Mime, Blurhash: a.Blurhash, Width: a.Width, Height: a.Height,
		State: a.State, CreatedAt: rfc3339(a.CreatedAt)}
	b := a.Bytes
	d.Bytes = &b
	if a.SHA256 != "" {
		h := a.SHA256
		d.SHA256 = &h
	}
	return d
}
