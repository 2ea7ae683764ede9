// The page's own helpers for the records it exchanges with the back end, which the back end
// declares and pw_webgen writes into ./wire.ts and ./records.ts.

/**
 * A record with every member named, `undefined` where the page sends nothing. Builders declare
 * what they send with it, so a member the back end gains fails the type check until each says.
 */
export type EveryField<T> = { [K in keyof Required<T>]: {} extends Pick<T, K> ? T[K] | undefined : T[K] };
