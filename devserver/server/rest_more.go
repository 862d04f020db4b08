package server

import (
	"encoding/json"
	"fmt"
	"sort"
	"strings"
	"time"
)

type jsonRaw = json.RawMessage

// ---- party invites -------------------------------------------------------------

func (s *Server) inviteDTO(inv *PartyInvite, base string) map[string]interface{} {
	d := map[string]interface{}{"id": inv.ID, "token": inv.Token, "url": base + "/i/" + inv.Token, "expires_at": rfc3339(inv.ExpiresAt)}
	if inv.TargetName != "" {
		d["target_name"] = inv.TargetName
	}
	if inv.TargetPhone != "" {
		d["target_phone_e164"] = inv.TargetPhone
	}
	return d
}

func hCreateInvite(c *reqCtx) (int, interface{}, *apiErr) {
	o, e := c.jsonBody()
	if e != nil {
		return 0, nil, e
	}
	name, _ := o.str("target_name", false)
	phone, hasPhone := o.str("target_phone", false)
	country, _ := o.str("country", false)
	if fe := o.done(); fe != nil {
		return 0, nil, fromField(fe)
	}
	e164 := ""
	if hasPhone {
		if e164 = normalizePhone(phone, country); e164 == "" {
			return 0, nil, errf(400, "invalid_phone", "%q doesn't look like a phone number. Check it and try again.", phone)
		}
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	p, e := c.memberParty()
	if e != nil {
		return 0, nil, e
	}
	now := time.Now()
	inv := &PartyInvite{ID: newID(), Token: randomToken(16), PartyID: p.ID, InviterID: c.user.ID, TargetName: strings.TrimSpace(name),
		TargetPhone: e164, ExpiresAt: now.Add(s.tun.InviteTTL), CreatedAt: now, AcceptedBy: map[string]bool{}, Redemptions: map[string]string{}}
	s.invites[inv.Token] = inv
	return 201, s.inviteDTO(inv, c.inviteBase()), nil
}

func (s *Server) pendingFor(u *User) []*PartyInvite {
	var out []*PartyInvite
	now := time.Now()
	for _, inv := range s.invites {
		p := s.parties[inv.PartyID]
		if inv.TargetPhone == "" || !u.PhoneVerified || inv.TargetPhone != u.Phone || now.After(inv.ExpiresAt) || inv.AcceptedBy[u.ID] || p == nil || p.isMember(u.ID) {
			continue
		}
		out = append(out, inv)
	}
	sort.Slice(out, func(i, j int) bool { return out[i].CreatedAt.After(out[j].CreatedAt) })
	return out
}

func hPendingInvites(c *reqCtx) (int, interface{}, *apiErr) {
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	out := []map[string]interface{}{}
	for _, inv := range s.pendingFor(c.user) {
		p := s.parties[inv.PartyID]
		d := map[string]interface{}{"id": inv.ID, "live": p.Live != nil, "party_id": p.ID, "party_label": s.partyLabel(p, c.user.ID),
			"inviter_name": s.displayName(inv.InviterID)}
		if inv.TargetName != "" {
			d["target_name"] = inv.TargetName
		}
		out = append(out, d)
	}
	return 200, out, nil
}

func redemptionBody(c *reqCtx, withName bool) (string, *string, *apiErr) {
	o, e := c.jsonBody()
	if e != nil {
		return "", nil, e
	}
	var name *string
	if withName {
		if n, ok := o.str("display_name", false); ok {
			name = &n
		}
	}
	rid, _ := o.id("redemption_id", true, caseUpper)
	if fe := o.done(); fe != nil {
		return "", nil, fromField(fe)
	}
	return rid, name, nil
}

func (s *Server) addMemberLocked(p *Party, uid string) {
	if !p.isMember(uid) {
		p.Members = append(p.Members, uid)
		p.LastActivity = time.Now()
		s.pushPartyStateLocked(p, nil)
	}
}

func hAcceptPending(c *reqCtx) (int, interface{}, *apiErr) {
	rid, _, e := redemptionBody(c, false)
	if e != nil {
		return 0, nil, e
	}
	iid, e := c.pathID(2, "invite id", caseLower)
	if e != nil {
		return 0, nil, e
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	var inv *PartyInvite
	for _, x := range s.invites {
		if x.ID == iid && x.TargetPhone != "" && c.user.PhoneVerified && x.TargetPhone == c.user.Phone {
			inv = x
		}
	}
	if inv == nil {
		return 0, nil, errf(404, "invite_not_found", "That invite isn't waiting for you any more.")
	}
	if prev, ok := inv.Redemptions[rid]; ok && prev != c.user.ID {
		return 0, nil, errf(409, "redemption_conflict", "That invite was already used by someone else.")
	}
	if time.Now().After(inv.ExpiresAt) && !inv.AcceptedBy[c.user.ID] {
		return 0, nil, errf(410, "invite_expired", "This invite has expired. Ask for a new one.")
	}
	p := s.parties[inv.PartyID]
	if p == nil {
		return 0, nil, errf(410, "party_gone", "The hang of this invite no longer exists.")
	}
	inv.Redemptions[rid] = c.user.ID
	inv.AcceptedBy[c.user.ID] = true
	s.makeFriends(inv.InviterID, c.user.ID)
	s.addMemberLocked(p, c.user.ID)
	return 200, s.partyDTO(p), nil
}

func (c *reqCtx) inviteByToken() (*PartyInvite, *Party, *apiErr) {
	tok := c.segs[1]
	if !inviteTokenRe.MatchString(tok) {
		return nil, nil, errf(404, "invite_not_found", "This invite link isn't valid. Check the link or ask for a new one.")
	}
	inv := c.s.invites[tok]
	if inv == nil {
		return nil, nil, errf(404, "invite_not_found", "This invite link isn't valid. Check the link or ask for a new one.")
	}
	p := c.s.parties[inv.PartyID]
	if p == nil {
		return nil, nil, errf(410, "party_gone", "The hang of this invite no longer exists.")
	}
	if time.Now().After(inv.ExpiresAt) {
		return nil, nil, errf(410, "invite_expired", "This invite has expired. Ask for a new one.")
	}
	return inv, p, nil
}

func hInvitePreview(c *reqCtx) (int, interface{}, *apiErr) {
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	inv, p, e := c.inviteByToken()
	if e != nil {
		return 0, nil, e
	}
	n := 0
	if p.Live != nil {
		n = len(p.Live.Participants)
	}
	d := map[string]interface{}{"live": p.Live != nil, "party_id": p.ID, "party_label": s.partyLabel(p, ""),
		"inviter_name": s.displayName(inv.InviterID), "participant_count": n, "expires_at": rfc3339(inv.ExpiresAt)}
	if inv.TargetName != "" {
		d["target_name"] = inv.TargetName
	}
	return 200, d, nil
}

func hRedeemInvite(c *reqCtx) (int, interface{}, *apiErr) {
	rid, name, e := redemptionBody(c, true)
	if e != nil {
		return 0, nil, e
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	inv, p, e := c.inviteByToken()
	if e != nil {
		return 0, nil, e
	}
	var u *User
	if prev, ok := inv.Redemptions[rid]; ok {
		u = s.users[prev]
	}
	if u == nil {
		dn := "Guest"
		if name != nil && strings.TrimSpace(*name) != "" {
			if dn, e = checkDisplayName(*name); e != nil {
				return 0, nil, e
			}
		}
		u = s.newUserLocked("guest", dn, "")
		inv.Redemptions[rid] = u.ID
	}
	s.addMemberLocked(p, u.ID)
	sess := s.newSessionLocked(u.ID, s.tun.GuestSessionTTL)
	return 200, map[string]interface{}{"token": sess.Token, "user": s.userDTO(u), "party": s.partyDTO(p), "expires_at": rfc3339(sess.ExpiresAt)}, nil
}

func hJoinInviteFull(c *reqCtx) (int, interface{}, *apiErr) {
	rid, _, e := redemptionBody(c, false)
	if e != nil {
		return 0, nil, e
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	inv, p, e := c.inviteByToken()
	if e != nil {
		return 0, nil, e
	}
	if prev, ok := inv.Redemptions[rid]; ok && prev != c.user.ID {
		return 0, nil, errf(409, "redemption_conflict", "That invite was already used by someone else.")
	}
	inv.Redemptions[rid] = c.user.ID
	s.makeFriends(inv.InviterID, c.user.ID)
	s.addMemberLocked(p, c.user.ID)
	return 200, s.partyDTO(p), nil
}

// ---- friend invites and development routes -------------------------------------

func hCreateFriendInvite(c *reqCtx) (int, interface{}, *apiErr) {
	if e := c.noBody(); e != nil {
		return 0, nil, e
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	fi := &FriendInvite{ID: newID(), Token: randomToken(16), InviterID: c.user.ID, ExpiresAt: time.Now().Add(s.tun.InviteTTL)}
	s.finvites[fi.Token] = fi
	return 200, map[string]interface{}{"id": fi.ID, "token": fi.Token, "url": c.inviteBase() + "/f/" + fi.Token, "expires_at": rfc3339(fi.ExpiresAt)}, nil
}

func (c *reqCtx) friendInvite() (*FriendInvite, *apiErr) {
	fi := c.s.finvites[c.segs[1]]
	if fi == nil || !inviteTokenRe.MatchString(c.segs[1]) || c.s.users[fi.InviterID] == nil {
		return nil, errf(404, "invite_not_found", "This friend invite link isn't valid. Check the link or ask for a new one.")
	}
	if time.Now().After(fi.ExpiresAt) {
		return nil, errf(410, "invite_expired", "This friend invite has expired. Ask for a new one.")
	}
	return fi, nil
}

func hFriendInvitePreview(c *reqCtx) (int, interface{}, *apiErr) {
	c.s.mu.Lock()
	defer c.s.mu.Unlock()
	fi, e := c.friendInvite()
	if e != nil {
		return 0, nil, e
	}
	return 200, map[string]interface{}{"inviter_name": c.s.displayName(fi.InviterID), "expires_at": rfc3339(fi.ExpiresAt)}, nil
}

func hAcceptFriendInvite(c *reqCtx) (int, interface{}, *apiErr) {
	if e := c.noBody(); e != nil {
		return 0, nil, e
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	fi, e := c.friendInvite()
	if e != nil {
		return 0, nil, e
	}
	if fi.InviterID == c.user.ID {
		return 0, nil, errf(409, "own_invite", "That's your own friend invite. Send it to a friend instead.")
	}
	s.makeFriends(fi.InviterID, c.user.ID)
	return 200, map[string]interface{}{"friend_user_id": fi.InviterID, "friend_display_name": s.displayName(fi.InviterID)}, nil
}

func hDevAddFriend(c *reqCtx) (int, interface{}, *apiErr) {
	e164, _, e := phoneBody(c, false)
	if e != nil {
		return 0, nil, e
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	u := s.devUserByPhone(e164)
	if u == nil {
		return 0, nil, errf(404, "user_not_found", "Nobody with the number %s has an account yet.", e164)
	}
	if u.ID == c.user.ID {
		return 0, nil, errf(409, "self", "That's your own number.")
	}
	s.makeFriends(c.user.ID, u.ID)
	return 200, map[string]interface{}{"friend_user_id": u.ID, "friend_display_name": u.DisplayName}, nil
}

func hDevUsers(c *reqCtx) (int, interface{}, *apiErr) {
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	var list []*User
	for _, u := range s.users {
		if u.ID != c.user.ID && u.Kind != "bot" && u.Kind != "guest" {
			list = append(list, u)
		}
	}
	sort.Slice(list, func(i, j int) bool {
		return list[i].CreatedAt.Before(list[j].CreatedAt) || (list[i].CreatedAt.Equal(list[j].CreatedAt) && list[i].ID < list[j].ID)
	})
	out := []map[string]interface{}{}
	for _, u := range list {
		d := map[string]interface{}{"id": u.ID, "display_name": u.DisplayName, "is_friend": s.areFriends(c.user.ID, u.ID)}
		if u.Phone != "" {
			d["phone_e164"] = u.Phone
		}
		out = append(out, d)
	}
	return 200, map[string]interface{}{"users": out}, nil
}

// ---- contacts ----------------------------------------------------------------

type matchDTO struct {
	Phone       string `json:"phone_e164"`
	ContactName string `json:"contact_name"`
	UserID      string `json:"user_id"`
	DisplayName string `json:"display_name"`
	Mutual      int    `json:"mutual_count"`
}

// matchesLocked: registered users among u's contacts (self excluded), in contact order, then the friends
// made without the address book (an accepted friend invite, a development add), by name. A friendship
// is listed whatever the contacts hold: a user who keeps no address book still has friends. Such a
// friend has no contact name, and their number is not handed out since the user never had it.
func (s *Server) matchesLocked(u *User) (friends, suggested []matchDTO) {
	friends, suggested = []matchDTO{}, []matchDTO{}
	seen := map[string]bool{}
	for _, ce := range u.Contacts {
		other := s.userByPhone(ce.Phone)
		if other == nil || other.ID == u.ID || seen[other.ID] {
			continue
		}
		seen[other.ID] = true
		mutual := commonCount(s.friends[u.ID], s.friends[other.ID])
		m := matchDTO{Phone: ce.Phone, ContactName: ce.Name, UserID: other.ID, DisplayName: other.DisplayName, Mutual: mutual}
		if s.areFriends(u.ID, other.ID) {
			friends = append(friends, m)
		} else {
			suggested = append(suggested, m)
		}
	}
	var others []*User
	for id := range s.friends[u.ID] {
		// Guests and bots join through a party's link and are no one the user can pick or ring later.
		if other := s.users[id]; other != nil && !seen[id] && other.Kind != "guest" && other.Kind != "bot" {
			others = append(others, other)
		}
	}
	sort.Slice(others, func(i, j int) bool {
		if others[i].DisplayName != others[j].DisplayName {
			return others[i].DisplayName < others[j].DisplayName
		}
		return others[i].ID < others[j].ID
	})
	for _, other := range others {
		mutual := commonCount(s.friends[u.ID], s.friends[other.ID])
		friends = append(friends, matchDTO{UserID: other.ID, DisplayName: other.DisplayName, Mutual: mutual})
	}
	return
}

func hSyncContacts(c *reqCtx) (int, interface{}, *apiErr) {
	o, e := c.jsonBody()
	if e != nil {
		return 0, nil, e
	}
	country, _ := o.str("country", false)
	arr, _ := o.array("contacts", true)
	if o.err != nil {
		return 0, nil, fromField(o.err)
	}
	if len(arr) > 20000 {
		return 0, nil, errf(413, "too_many_contacts", "Too many contacts to sync at once (at most 20,000).")
	}
	var entries []contactEntry
	skipped := 0
	for i, raw := range arr {
		sub, fe := parseObj(raw, o.strict, fmt.Sprintf("body contacts[%d]", i))
		if fe != nil {
			return 0, nil, fromField(badField("contacts[%d] must be an object {number, name}", i))
		}
		num, _ := sub.str("number", true)
		name, _ := sub.str("name", true)
		if fe := sub.done(); fe != nil {
			return 0, nil, fromField(fe)
		}
		e164 := normalizePhone(num, country)
		if e164 == "" {
			skipped++
			continue
		}
		entries = append(entries, contactEntry{Phone: e164, Name: name})
	}
	if fe := o.done(); fe != nil {
		return 0, nil, fromField(fe)
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	now := time.Now()
	// Everyone's contacts stay in memory, so each account's are capped and all of them together:
	// a few accounts cannot take the room of everyone else. A smaller book than the one held
	// always fits the total.
	if cost := contactCost(entries); cost > s.tun.ContactBytesPerUser {
		s.logf("contacts of %s refused: %d bytes asked, cap per account %d", c.user.ID, cost, s.tun.ContactBytesPerUser)
		return 0, nil, errf(413, "contacts_account_full", "This account's address book is larger than the server keeps for one account.")
	}
	if grow := contactCost(entries) - contactCost(c.user.Contacts); grow > 0 && s.contactBytes+grow > s.tun.ContactBytes {
		s.logf("contacts of %s refused: %d bytes held, %d more asked, cap %d", c.user.ID, s.contactBytes, grow, s.tun.ContactBytes)
		return 0, nil, errf(507, "contacts_storage_full", "The server has no room for more contacts right now. Try again later.")
	}
	s.setContactsLocked(c.user, entries)
	c.user.SyncedAt = now
	friends, suggested := s.matchesLocked(c.user)
	type suggestion struct {
		Phone      string `json:"phone_e164"`
		Mutual     int    `json:"mutual_count"`
		Registered int    `json:"registered_contact_count"`
	}
	contacts := []suggestion{}
	seen := map[string]bool{}
	for _, ce := range entries {
		if seen[ce.Phone] || s.userByPhone(ce.Phone) != nil {
			continue
		}
		seen[ce.Phone] = true
		// Users holding the number in their contacts, from the index (the caller is one of them).
		holders := s.contactHolders[ce.Phone]
		registered := len(holders)
		if holders[c.user.ID] {
			registered--
		}
		mutual := commonCount(holders, s.friends[c.user.ID])
		contacts = append(contacts, suggestion{ce.Phone, mutual, registered})
	}
	return 200, map[string]interface{}{"uploaded": len(entries), "skipped": skipped, "friends": friends,
		"suggested_users": suggested, "suggested_contacts": contacts, "synced_at": rfc3339(now)}, nil
}

func hContactPeople(c *reqCtx) (int, interface{}, *apiErr) {
	c.s.mu.Lock()
	defer c.s.mu.Unlock()
	f, sug := c.s.matchesLocked(c.user)
	return 200, map[string]interface{}{"friends": f, "suggested_users": sug}, nil
}

func hContactMatches(c *reqCtx) (int, interface{}, *apiErr) {
	c.s.mu.Lock()
	defer c.s.mu.Unlock()
	f, sug := c.s.matchesLocked(c.user)
	return 200, append(f, sug...), nil
}

// ---- push devices --------------------------------------------------------------

func hRegisterDevice(c *reqCtx) (int, interface{}, *apiErr) {
	o, e := c.jsonBody()
	if e != nil {
		return 0, nil, e
	}
	tok, _ := o.str("token", true)
	kind, _ := o.str("kind", true)
	platform, _ := o.str("platform", true)
	inst, _ := o.id("installation_id", true, caseUpper)
	if fe := o.done(); fe != nil {
		return 0, nil, fromField(fe)
	}
	if kind != "voip" && kind != "alert" {
		return 0, nil, errf(400, "invalid_request", "The device kind must be \"voip\" or \"alert\".")
	}
	if platform != "macos" {
		return 0, nil, errf(400, "invalid_request", "The device platform must be \"macos\".")
	}
	if tok == "" || len(tok) > 4096 {
		return 0, nil, errf(400, "invalid_request", "The device token must have 1 to 4096 characters.")
	}
	c.s.mu.Lock()
	defer c.s.mu.Unlock()
	// An installation belongs to the user who registered it first; another user's tokens must
	// not take over its pushes (the owner removes it with DELETE /v1/devices/{id}).
	for _, d := range c.s.devices {
		if d.InstallationID == strings.ToUpper(inst) && d.UserID != c.user.ID {
			return 0, nil, errf(409, "installation_taken", "This device is registered to another account (installation %s).", strings.ToUpper(inst))
		}
	}
	key := strings.ToUpper(inst) + "/" + kind
	c.s.devices[key] = &Device{InstallationID: strings.ToUpper(inst), Token: tok, Kind: kind, Platform: platform, UserID: c.user.ID, RegisteredAt: time.Now()}
	return 200, map[string]bool{"ok": true}, nil
}

func hUnregisterDevice(c *reqCtx) (int, interface{}, *apiErr) {
	if e := c.noBody(); e != nil {
		return 0, nil, e
	}
	inst, e := c.pathID(1, "installation id", caseUpper)
	if e != nil {
		return 0, nil, e
	}
	c.s.mu.Lock()
	defer c.s.mu.Unlock()
	up := strings.ToUpper(inst)
	for k, d := range c.s.devices {
		if d.InstallationID == up && d.UserID == c.user.ID {
			delete(c.s.devices, k)
		}
	}
	return 200, map[string]bool{"ok": true}, nil
}

// ---- assets ------------------------------------------------------------

func hCreateAsset(c *reqCtx) (int, interface{}, *apiErr) {
	o, e := c.jsonBody()
	if e != nil {
		return 0, nil, e
	}
	decl, _ := o.id("declaration_id", true, caseUpper)
	kind, _ := o.str("kind", true)
	mime, _ := o.str("mime", true)
	size, _ := o.integer("bytes", true)
	var blur *string
	if b, ok := o.str("blurhash", false); ok {
		blur = &b
	}
	var w, h *int64
	if v, ok := o.integer("width", false); ok {
		w = &v
	}
	if v, ok := o.integer("height", false); ok {
		h = &v
	}
	if fe := o.done(); fe != nil {
		return 0, nil, fromField(fe)
	}
	if kind != "image" && kind != "video" {
		return 0, nil, errf(400, "invalid_kind", "Only photos and videos can be attached.")
	}
	if !strings.Contains(mime, "/") || (!strings.HasPrefix(mime, kind+"/") && mime != "application/octet-stream") {
		return 0, nil, errf(400, "invalid_mime", "A %s can't be sent as %q.", kind, mime)
	}
	s := c.s
	s.mu.Lock()
	defer s.mu.Unlock()
	if size <= 0 || size > s.tun.MaxAssetBytes {
		return 0, nil, errf(400, "invalid_size", "That file is empty or too large (at most %d bytes).", s.tun.MaxAssetBytes)
	}
	if (w != nil && *w <= 0) || (h != nil && *h <= 0) {
		return 0, nil, errf(400, "invalid_size", "The picture's width and height must be positive.")
	}
	var a *Asset
	if id, ok := s.decls[c.user.ID+"/"+decl]; ok {
		a = s.assets[id]
	}
	if a == nil {
		if used := s.assetBytes[c.user.ID]; used+size > s.tun.AssetQuotaBytes {
			return 0, nil, errf(413, "quota_exceeded", "You've used up your space for photos and videos (this would take %d of %d bytes). Remove some first.",
				used+size, s.tun.AssetQuotaBytes)
		}
		s.assetBytes[c.user.ID] += size
		a = &Asset{ID: newID(), OwnerID: c.user.ID, DeclarationID: decl, Kind: kind, Mime: mime, Bytes: size, Blurhash: blur,
			Width: w, Height: h, State: "pending", CreatedAt: time.Now(), UploadToken: "up_" + randomToken(24),
			DownloadToken: "dl_" + randomToken(24), Multipart: map[string]*multipartUpload{}}
		s.assets[a.ID] = a
		s.decls[c.user.ID+"/"+decl] = a.ID
	}
	resp := map[string]interface{}{"asset": assetToDTO(a), "upload_url": "/v1/assets/" + a.ID + "/blob",
		"download_url": "/v1/assets/" + a.ID + "/blob", "upload_token": a.UploadToken, "download_token": a.DownloadToken}
	if a.Kind == "video" {
		resp["multipart"] = map[string]interface{}{"create_url": "/v1/assets/" + a.ID + "/multipart",
			"threshold_bytes": s.tun.MultipartThreshold, "part_size": s.tun.MultipartPartSize, "max_parts": s.tun.MultipartMaxParts}
	}
	return 200, resp, nil
}

// visibleAsset: the owner, or a member of a party whose chat carries the asset.
func (s *Server) visibleAsset(a *Asset, uid string) bool {
	if a.OwnerID == uid {
		return true
	}
	for _, p := range s.parties {
		if !p.isMember(uid) {
			continue
		}
		for _, m := range p.Chat {
			if m.AssetID == a.ID {
				return true
			}
		}
	}
	return false
}

func hAssetMeta(c *reqCtx) (int, interface{}, *apiErr) {
	aid, e := c.pathID(1, "asset id", caseLower)
	if e != nil {
		return 0, nil, e
	}
	c.s.mu.Lock()
	defer c.s.mu.Unlock()
	a := c.s.assets[aid]
	if a == nil || !c.s.visibleAsset(a, c.user.ID) {
		return 0, nil, errf(404, "asset_not_found", "That photo or video isn't available.")
	}
	return 200, assetToDTO(a), nil
}

func hDeleteAsset(c *reqCtx) (int, interface{}, *apiErr) {
	if e := c.noBody(); e != nil {
		return 0, nil, e
	}
	aid, e := c.pathID(1, "asset id", caseLower)
	if e != nil {
		return 0, nil, e
	}
	c.s.mu.Lock()
	defer c.s.mu.Unlock()
	a := c.s.assets[aid]
	if a == nil || a.OwnerID != c.user.ID {
		return 0, nil, errf(404, "asset_not_found", "That photo or video isn't yours, or is gone.")
	}
	c.s.removeAssetLocked(a)
	return 204, nil, nil
}

// removeAssetLocked forgets an asset and deletes its files.
func (s *Server) removeAssetLocked(a *Asset) {
	delete(s.assets, a.ID)
	delete(s.decls, a.OwnerID+"/"+a.DeclarationID)
	if s.assetBytes[a.OwnerID] -= a.Bytes; s.assetBytes[a.OwnerID] <= 0 {
		delete(s.assetBytes, a.OwnerID)
	}
	removeAssetFilesLocked(a)
}

// assetWithToken resolves {aid} and checks the bearer token against the asset's upload or
// download token (never the access token).
func (c *reqCtx) assetWithToken(upload bool) (*Asset, *apiErr) {
	aid, e := c.pathID(1, "asset id", caseLower)
	if e != nil {
		return nil, e
	}
	h := c.r.Header.Get("Authorization")
	if !strings.HasPrefix(h, "Bearer ") || len(h) == len("Bearer ") {
		return nil, errf(401, "unauthorized", "This transfer needs its own token. Load the chat again.")
	}
	tok := strings.TrimPrefix(h, "Bearer ")
	a := c.s.assets[aid]
	if a == nil {
		return nil, errf(404, "asset_not_found", "That photo or video isn't available.")
	}
	want, what := a.DownloadToken, "download_token"
	if upload {
		want, what = a.UploadToken, "upload_token"
	}
	if !upload && tok != want {
		if e := c.s.checkAttachmentTokenLocked(a, tok, time.Now()); e != nil {
			return nil, e
		}
	} else if tok != want {
		return nil, errf(401, "invalid_token", "This transfer needs the upload's own token (%s).", what)
	}
	if upload && a.State == "ready" {
		// Shared content must not change under the people it was sent to.
		return nil, errf(409, "asset_already_uploaded", "That photo or video is already uploaded and can't be replaced.")
	}
	return a, nil
}

// ---- telemetry -----------------------------------------------------------------

// maxTelemetry bounds the beacons and metric envelopes kept: every call sends one beacon.
const maxTelemetry = 1000

// keepNewest drops the oldest entries past maxTelemetry (into a fresh array, so they are freed).
func keepNewest(l []json.RawMessage) []json.RawMessage {
	if len(l) <= maxTelemetry {
		return l
	}
	return append([]json.RawMessage(nil), l[len(l)-maxTelemetry*3/4:]...)
}

func hQoS(c *reqCtx) (int, interface{}, *apiErr) {
	o, e := c.jsonBody()
	if e != nil {
		return 0, nil, e
	}
	o.id("operation_id", true, caseUpper)
	o.id("party_id", true, caseUpper)
	o.id("session_id", true, caseUpper)
	o.str("platform", true)
	for _, k := range []string{"join_to_seat_ms", "seat_to_connected_ms", "connected_to_first_video_ms", "join_to_first_video_ms", "duration_ms"} {
		o.integer(k, false)
	}
	o.integer("reconnects", true)
	o.str("end_reason", true)
	if fe := o.done(); fe != nil {
		return 0, nil, fromField(fe)
	}
	c.s.mu.Lock()
	c.s.qos = keepNewest(append(c.s.qos, json.RawMessage(append([]byte(nil), c.body...))))
	c.s.mu.Unlock()
	return 200, map[string]bool{"ok": true}, nil
}

func hMetrics(c *reqCtx) (int, interface{}, *apiErr) {
	o, e := c.jsonBody()
	if e != nil {
		return 0, nil, e
	}
	o.id("installation_id", true, caseLower)
	o.id("payload_id", true, caseLower)
	raw, ok := o.raw("payload", true)
	if fe := o.done(); fe != nil {
		return 0, nil, fromField(fe)
	}
	if ok {
		t := strings.TrimSpace(string(raw))
		if !strings.HasPrefix(t, "{") && !strings.HasPrefix(t, "[") {
			return 0, nil, errf(400, "invalid_request", "The metrics payload must be a JSON object or array.")
		}
	}
	c.s.mu.Lock()
	c.s.metrics = keepNewest(append(c.s.metrics, json.RawMessage(append([]byte(nil), c.body...))))
	c.s.mu.Unlock()
	return 204, nil, nil
}
