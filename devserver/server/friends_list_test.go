package server

import (
	"testing"
	"time"
)

// A friendship made without the address book (a friend invite, a development add) is listed by the
// people request and by the upload's answer, whatever the contacts hold, and only once.
func TestFriendsListedWithoutAddressBook(t *testing.T) {
	h := newHarness(t)
	alice := h.userWithPhone("Alice", "+15550100001")
	bob := h.userWithPhone("Bob", "+15550100002")
	carol := h.userWithPhone("Carol", "+15550100003")
	dave := h.userWithPhone("Dave", "+15550100004")

	invite := h.mustOK(h.do("POST", "/v1/friend-invites", bob.token, nil)).json(t)
	h.mustOK(h.do("POST", "/v1/friend-invites/"+invite["token"].(string)+"/accept", alice.token, nil))
	h.mustOK(h.do("POST", "/v1/_dev/friends/by-phone", alice.token, map[string]string{"number": "+15550100004"}))

	type person struct{ id, contactName, phone string }
	people := func(list interface{}) []person {
		var out []person
		for _, raw := range list.([]interface{}) {
			m := raw.(map[string]interface{})
			out = append(out, person{m["user_id"].(string), m["contact_name"].(string), m["phone_e164"].(string)})
		}
		return out
	}
	same := func(what string, got, want []person) {
		t.Helper()
		if len(got) != len(want) {
			t.Fatalf("%s: got %v, want %v", what, got, want)
		}
		for i := range want {
			if got[i] != want[i] {
				t.Fatalf("%s: got %v, want %v", what, got, want)
			}
		}
	}

	// No address book at all: both friends, by name, with no contact name and no number handed out.
	listed := h.mustOK(h.do("GET", "/v1/contacts", alice.token, nil)).json(t)
	same("people without a book", people(listed["friends"]), []person{{bob.id, "", ""}, {dave.id, "", ""}})
	if len(listed["suggested_users"].([]interface{})) != 0 {
		t.Fatalf("no suggestions without a book: %v", listed)
	}
	synced := h.mustOK(h.do("PUT", "/v1/contacts", alice.token, map[string]interface{}{"contacts": []interface{}{}})).json(t)
	same("empty upload", people(synced["friends"]), []person{{bob.id, "", ""}, {dave.id, "", ""}})

	// A book holding Dave and Carol: Dave comes from the book first (under the book's name), Bob after him,
	// and Carol, no friend, stays a suggestion.
	synced = h.mustOK(h.do("PUT", "/v1/contacts", alice.token, map[string]interface{}{"contacts": []map[string]string{
		{"number": "+15550100004", "name": "Davey"}, {"number": "+15550100003", "name": "Caro"}}})).json(t)
	same("upload with a book", people(synced["friends"]), []person{{dave.id, "Davey", "+15550100004"}, {bob.id, "", ""}})
	same("suggestions", people(synced["suggested_users"]), []person{{carol.id, "Caro", "+15550100003"}})
	matches := h.mustOK(h.do("GET", "/v1/contacts/matches", alice.token, nil)).list(t)
	if len(matches) != 3 {
		t.Fatalf("matches: %v", matches)
	}

	// The friendship goes both ways: Bob lists Alice without a book too.
	same("the inviter", people(h.mustOK(h.do("GET", "/v1/contacts", bob.token, nil)).json(t)["friends"]), []person{{alice.id, "", ""}})
}

// A friendship made by a link tells both sides' sockets at once, and an existing one tells nobody again.
func TestFriendAddedIsPushedToBothSides(t *testing.T) {
	h := newHarness(t)
	alice := h.userWithPhone("Alice", "+15550100001")
	bob := h.userWithPhone("Bob", "+15550100002")
	aliceSocket := h.connect(alice.token)
	bobSocket := h.connect(bob.token)

	invite := h.mustOK(h.do("POST", "/v1/friend-invites", bob.token, nil)).json(t)
	h.mustOK(h.do("POST", "/v1/friend-invites/"+invite["token"].(string)+"/accept", alice.token, nil))
	for _, side := range []struct {
		socket     *wsClient
		friendID   string
		friendName string
	}{{bobSocket, alice.id, "Alice"}, {aliceSocket, bob.id, "Bob"}} {
		added := side.socket.until("friend_added")["payload"].(map[string]interface{})
		if added["friend_user_id"] != side.friendID || added["friend_display_name"] != side.friendName {
			t.Fatalf("friend_added: %v, want %s (%s)", added, side.friendID, side.friendName)
		}
	}

	again := h.mustOK(h.do("POST", "/v1/friend-invites", bob.token, nil)).json(t)
	h.mustOK(h.do("POST", "/v1/friend-invites/"+again["token"].(string)+"/accept", alice.token, nil))
	bobSocket.nothing("friend_added", 200*time.Millisecond)
}

// Whom a user can put in a hang: friends, and the registered people whose number is in the user's own
// address book (the app's "People you may know", all a new account has); nobody else, and nobody once the
// number has left the book.
func TestAHangTakesFriendsAndPeopleInTheAddressBook(t *testing.T) {
	h := newHarness(t)
	alice := h.userWithPhone("Alice", "+15550100001")
	bob := h.userWithPhone("Bob", "+15550100002", alice)
	carol := h.userWithPhone("Carol", "+15550100003")
	dave := h.userWithPhone("Dave", "+15550100004")
	h.mustOK(h.do("PUT", "/v1/contacts", alice.token, map[string]interface{}{"contacts": []map[string]string{
		{"number": "+15550100003", "name": "Caro"}}}))
	// Dave holds Alice's number; that does not let Alice reach Dave.
	h.mustOK(h.do("PUT", "/v1/contacts", dave.token, map[string]interface{}{"contacts": []map[string]string{
		{"number": "+15550100001", "name": "Al"}}}))

	create := func(who testUser) resp {
		return h.do("POST", "/v1/parties", alice.token, map[string]interface{}{"member_user_ids": []string{who.upper}})
	}
	for _, c := range []struct {
		name string
		who  testUser
		code string
	}{{"a friend", bob, ""}, {"a number in the book", carol, ""}, {"a number only the other holds", dave, "not_a_friend"}} {
		r := create(c.who)
		if c.code == "" && r.status != 200 || c.code != "" && r.errCode(t) != c.code {
			t.Errorf("%s: %d %s", c.name, r.status, r.body)
		}
	}
	pid := h.mustOK(create(bob)).json(t)["id"].(string)
	if r := h.do("POST", "/v1/parties/"+pid+"/members", alice.token, map[string]string{"user_id": dave.upper}); r.errCode(t) != "not_a_friend" {
		t.Fatalf("adding Dave: %d %s", r.status, r.body)
	}
	h.mustOK(h.do("POST", "/v1/parties/"+pid+"/members", alice.token, map[string]string{"user_id": carol.upper}))

	// Carol's number leaves the book: she is out of reach again.
	h.mustOK(h.do("PUT", "/v1/contacts", alice.token, map[string]interface{}{"contacts": []interface{}{}}))
	if r := create(carol); r.errCode(t) != "not_a_friend" {
		t.Fatalf("after the book dropped Carol: %d %s", r.status, r.body)
	}
}
