// The review button and panel: counts completed conversions, asks now and then, never after a failure.
import clsx from 'clsx';
import { ExternalLink, Star, X } from 'lucide-react';
import { useEffect } from 'react';
import { useSettings, type ReviewAsk } from '../common/settings';
import { Button, Tooltip } from '../common/ui';
import { startReviewWatch, useReviewPanel, type WatchedList } from './review';
import { openFeedback, openPage, REVIEW_PAGE, SHARE_PAGE } from './site';
import './updates.css';

const reviewAsk = (): ReviewAsk => useSettings.getState().reviewAsk;
const storeAsk = (next: ReviewAsk) => void useSettings.getState().update('reviewAsk', next);

function useReviewCounting(list: WatchedList): void {
  const loaded = useSettings((s) => s.loaded);
  useEffect(() => (loaded ? startReviewWatch(list) : undefined), [loaded, list]);
}

/** `list`: the conversion list whose completions count toward an ask. */
export function ReviewPrompt({ list }: { list: WatchedList }) {
  const panel = useReviewPanel();
  const successes = useSettings((s) => s.reviewAsk.successes);
  useReviewCounting(list);
  useEffect(() => {
    useReviewPanel.setState({ mounted: true });
    if (useReviewPanel.getState().pendingRequest) {
      useReviewPanel.setState({ pendingRequest: false });
      useReviewPanel.getState().show('platform', false);
    }
    return () => useReviewPanel.setState({ mounted: false, open: false });
  }, []);

  const notNow = () => {
    if (panel.automatic) storeAsk({ ...reviewAsk(), dismissals: reviewAsk().dismissals + 1 });
    panel.close();
  };
  const finish = (url: string) => {
    openPage(url);
    storeAsk({ ...reviewAsk(), done: true });
    panel.setStep('thanks');
  };

  return (
    <>
      <Tooltip content="Write a review" side="left">
        <Button variant="outline" size="icon" className="pw-review-button" aria-label="Write a review" onClick={panel.toggle}>
          <Star size={16} aria-hidden />
        </Button>
      </Tooltip>
      {panel.open && (
        <section className={clsx('pw-review-panel')} aria-label="Review Plexiwander" data-review-ask={panel.step} data-testid="review-panel">
          <Button
            variant="ghost"
            size="icon-xs"
            className="pw-review-panel__close"
            aria-label="Close"
            onClick={panel.step === 'thanks' ? panel.close : notNow}
          >
            <X size={14} aria-hidden />
          </Button>
          {panel.step === 'ask' && (
            <>
              <div className="pw-review-panel__portrait" aria-hidden>
                <Star size={18} />
              </div>
              <h2>Would you review Plexiwander?</h2>
              <p>
                You've converted {successes} files with it. A couple of honest lines help a small app more than anything I can write
                about it.
              </p>
              <div className="pw-review-panel__actions">
                <Button variant="brand" size="sm" onClick={() => panel.setStep('platform')}>
                  Write a review
                </Button>
                <Button variant="ghost" size="sm" onClick={notNow}>
                  Not now
                </Button>
              </div>
              <div className="pw-review-panel__links">
                <Button variant="link" size="xs" onClick={() => finish(SHARE_PAGE)}>
                  Or share it on X
                </Button>
                <Button
                  variant="link"
                  size="xs"
                  onClick={() => {
                    openFeedback();
                    panel.close();
                  }}
                >
                  Something's off? Tell me
                </Button>
              </div>
            </>
          )}
          {panel.step === 'platform' && (
            <>
              <h2>Do you have a Product Hunt account?</h2>
              <p>Product Hunt gives little weight to reviews from brand-new accounts, so an account you already use helps most.</p>
              <div className="pw-review-panel__actions">
                <Button variant="brand" size="sm" onClick={() => finish(REVIEW_PAGE)}>
                  Yes, review on Product Hunt <ExternalLink size={14} aria-hidden />
                </Button>
              </div>
            </>
          )}
          {panel.step === 'thanks' && (
            <>
              <h2>Thank you</h2>
              <p>It means a lot to a small app.</p>
            </>
          )}
        </section>
      )}
    </>
  );
}
