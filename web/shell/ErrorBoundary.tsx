import { Component, type ErrorInfo, type ReactNode } from 'react';
import { Button } from '../common/ui';

interface Props {
  children: ReactNode;
  onReport?: (error: unknown, componentStack: string) => void;
  onFeedback?: () => void;
}

interface State {
  error: unknown;
  failed: boolean;
}

/** One boundary around the whole tree: the screens are replaced, never the user's files touched. */
export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('Unhandled error:', error);
    this.props.onReport?.(error, info.componentStack ?? '');
  }

  render() {
    if (!this.state.failed) return this.props.children;
    const message = this.state.error instanceof Error ? this.state.error.message : this.state.error ? String(this.state.error) : '';
    return (
      <main className="pw-crash" role="alert">
        <h1>This screen stopped working</h1>
        <p>Your files are untouched - nothing was converted, moved or deleted. Reopening the converter usually clears it.</p>
        <div className="pw-crash__actions">
          <Button variant="default" onClick={() => this.setState({ error: null, failed: false })}>
            Reopen the converter
          </Button>
          <Button variant="outline" onClick={() => this.props.onFeedback?.()}>
            Tell me what happened
          </Button>
        </div>
        {message && (
          <details className="pw-crash__details">
            <summary>Technical details</summary>
            <pre>{message}</pre>
          </details>
        )}
      </main>
    );
  }
}
