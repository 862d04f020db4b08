package server

import (
	"encoding/json"
	"fmt"
	"time"
)

// Imposter: every player but one gets the secret word of a category; the imposter gets only the
// category. Players give clues out loud in the call until one of them calls the vote; each then
// votes for who they think the imposter is (not themselves) and may change the vote until the
// last vote is in. The crew wins when the imposter alone has the most votes. The game has no
// clock: the players move it on, and a player who leaves is dropped (an imposter who leaves
// hands the crew the win).

type imposter struct {
	*gameCore
	category  string
	word      string
	imposter  string
	votes     map[string]string
	voteOrder []string // voters in the order of their first vote
	crewWon   bool
}

func newImposter(c *gameCore, now time.Time) partyGame {
	cat := imposterCategories[c.rng.Intn(len(imposterCategories))]
	c.phase = "clues"
	return &imposter{gameCore: c, category: cat.name, word: cat.words[c.rng.Intn(len(cat.words))],
		imposter: c.players[c.rng.Intn(len(c.players))].id, votes: map[string]string{}}
}

func (g *imposter) view(uid string, now time.Time) map[string]interface{} {
	m := g.stamp(map[string]interface{}{}, uid, now, false)
	players := make([]map[string]interface{}, 0, len(g.players))
	for _, p := range g.players {
		_, voted := g.votes[p.id]
		players = append(players, map[string]interface{}{"user_id": p.id, "display_name": p.name, "has_voted": voted})
	}
	m["phase"], m["category"], m["players"] = g.phase, g.category, players
	m["you_are_imposter"] = uid == g.imposter
	if g.player(uid) != nil && uid != g.imposter {
		m["your_word"] = g.word
	}
	if v, ok := g.votes[uid]; ok {
		m["your_vote"] = v
	}
	if g.phase == "reveal" {
		votes := make([]map[string]interface{}, 0, len(g.votes))
		for _, voter := range g.voteOrder {
			if v, ok := g.votes[voter]; ok {
				votes = append(votes, map[string]interface{}{"voter_user_id": voter, "vote_user_id": v})
			}
		}
		m["reveal"] = map[string]interface{}{"imposter_user_id": g.imposter, "secret_word": g.word, "votes": votes, "crew_won": g.crewWon}
	}
	return m
}

func (g *imposter) act(kind, uid string, o *obj, now time.Time) string {
	if g.phase == "reveal" {
		return "This round is over; start a new one to play again"
	}
	switch kind {
	case "game_call_vote":
		g.phase = "voting" // calling it again while it is open changes nothing
	case "game_vote":
		var target string
		json.Unmarshal(o.m["vote_user_id"], &target)
		switch {
		case g.phase != "voting":
			return "Voting hasn't started; call the vote first"
		case target == uid:
			return "You can't vote for yourself"
		case g.player(target) == nil:
			return fmt.Sprintf("%s is not playing this round", target)
		}
		if _, ok := g.votes[uid]; !ok {
			g.voteOrder = append(g.voteOrder, uid)
		}
		g.votes[uid] = target
		g.revealIfAllVoted()
	default:
		return fmt.Sprintf("%q is not an Imposter request", kind)
	}
	return ""
}

func (g *imposter) revealIfAllVoted() {
	for _, p := range g.players {
		if _, ok := g.votes[p.id]; !ok {
			return
		}
	}
	g.reveal()
}

func (g *imposter) reveal() {
	count := map[string]int{}
	top, tied := "", false
	for _, v := range g.votes {
		count[v]++
	}
	for who, n := range count {
		switch {
		case top == "" || n > count[top]:
			top, tied = who, false
		case n == count[top]:
			tied = true
		}
	}
	g.crewWon = top == g.imposter && !tied
	g.finish("reveal")
}

func (g *imposter) timeUp(now time.Time) {}

func (g *imposter) drop(uid string, now time.Time) {
	delete(g.votes, uid)
	for voter, v := range g.votes {
		if v == uid {
			delete(g.votes, voter)
		}
	}
	if g.finished {
		return
	}
	switch {
	case uid == g.imposter:
		g.crewWon = true
		g.finish("reveal")
	case g.tooFew():
		g.reveal()
	case g.phase == "voting":
		g.revealIfAllVoted()
	}
}
