package server

import "time"

// Chat attachments are downloaded with tokens of their own: every time the server hands a
// message out (live, as a reply, or in the history) its attachment carries a fresh download
// token that expires after a while. A member whose token has expired loads the history again
// and gets a new one; the uploader's own token from the asset's creation stays valid.

// attachmentNoun names an attachment kind for the user.
var attachmentNoun = map[string]string{"image": "photo", "video": "video"}

// maxAttachmentTokens bounds the live tokens of one asset: the oldest go first.
const maxAttachmentTokens = 64

// attachmentTokenLocked issues a download token for a, valid for the configured time.
func (s *Server) attachmentTokenLocked(a *Asset, now time.Time) string {
	if a.chatTokens == nil {
		a.chatTokens = map[string]time.Time{}
	}
	for t, exp := range a.chatTokens {
		if !now.Before(exp) {
			delete(a.chatTokens, t)
		}
	}
	for len(a.chatTokens) >= maxAttachmentTokens {
		oldest, first := "", time.Time{}
		for t, exp := range a.chatTokens {
			if oldest == "" || exp.Before(first) {
				oldest, first = t, exp
			}
		}
		delete(a.chatTokens, oldest)
	}
	tok := "dl_" + randomToken(24)
	a.chatTokens[tok] = now.Add(s.tun.AttachmentTokenTTL)
	return tok
}

// checkAttachmentTokenLocked accepts the uploader's download token or a live attachment token.
func (s *Server) checkAttachmentTokenLocked(a *Asset, tok string, now time.Time) *apiErr {
	if tok == a.DownloadToken {
		return nil
	}
	exp, ok := a.chatTokens[tok]
	if !ok {
		return errf(401, "invalid_token", "This download link is not valid for that photo or video.")
	}
	if !now.Before(exp) {
		delete(a.chatTokens, tok)
		return errf(401, "token_expired", "This download link has expired. Open the chat again to get a fresh one.")
	}
	return nil
}
